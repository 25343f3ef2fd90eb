#pragma once

// The minimal-graph encoding of zones (stored zones of the passed list).
//
// A closed zone is written as a compact sequence of 32-bit words (layout in
// mingraph_format.h): a full copy without the diagonal, or only its
// essential constraints (the edges of its minimal graph) with their positions
// as a bit matrix or a couple list, on int32 or int16 values. The writer
// computes every candidate size and takes the smallest. The readers restore
// the identical closed matrix, and the comparisons read the compact forms in
// place so that most inclusion and equality tests never decode a zone.
//
// Marks are bit matrices of ceil(n*n/32) words, bit i*n + j for entry (i, j).
// A header whose format code is 2 or 3 is a corrupted store: every reader
// writes one line to standard error and ends the process with status 2.

#include <cstdint>

#include "dbm/constraints.h"
#include "dbm/mingraph_format.h"

namespace dbm {

// Returns writable memory of at least words 32-bit words. The encoder never
// frees what it asked for.
using mgcodeAllocator = uint32_t* (*)(uint32_t words, void* context);

// ---- Essential constraints --------------------------------------------------

// Clears marks and marks the essential constraints of a closed non-empty
// matrix (zero-cycle classes included); returns their count.
uint32_t markEssentialConstraints(const bound_t* m, uint32_t n, uint32_t* marks);
// The same for n >= 3.
uint32_t markEssentialConstraintsGeneral(const bound_t* m, uint32_t n, uint32_t* marks);
// Clears the marks of row-0 entries that say no more than x >= 0; returns
// the new count.
uint32_t clearTrivialLowerMarks(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t count);
// Sets again what clearTrivialLowerMarks removed, on a decoded matrix;
// returns the new count.
uint32_t restoreTrivialLowerMarks(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t count);
// One word per set bit of marks (bits of them), in increasing index order:
// column << 16 | row.
void marksToCouples(const uint32_t* marks, uint32_t bits, uint32_t* out, uint32_t n);

// ---- Writing and reading ------------------------------------------------------

// Asks alloc for offset + size words and writes the encoding of m at word
// offset of that block; returns the block.
uint32_t* encodeMgcode(const bound_t* m, uint32_t n, bool minimise, bool int16Allowed,
                       uint32_t offset, mgcodeAllocator alloc, void* context);
// The minimising encoder with the caller's marks and count of m (n >= 2);
// their trivial lower marks are cleared in place first.
uint32_t* encodeMgcodeMarked(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t count,
                             bool int16Allowed, uint32_t offset, void* context,
                             mgcodeAllocator alloc);

// Writes the closed matrix into out; returns its dimension.
uint32_t decodeMgcode(bound_t* out, mgcode_t code);
// The marks and count that markEssentialConstraints gives for the encoded
// zone; decodes into m unless matrixPresent says m already holds it.
uint32_t decodeMgcodeMarked(uint32_t* marks, mgcode_t code, bool matrixPresent, bound_t* m);

// Size of an encoding in words, read from its header (and count word).
uint32_t mgcodeWords(mgcode_t code);
// 0 for the one-word zone of dimension <= 1; 1-3 copy, bit matrix, couples
// on int32; 4-6 the same on int16; 7 invalid.
uint32_t mgcodeKind(mgcode_t code);

// ---- Comparisons ----------------------------------------------------------

// Relation of m's zone with the encoded one (Superset: m includes it). With
// a scratch matrix the exact relation (the scratch matrix then may hold the
// decoded zone, with (0, 0) == BOUND_LE_ZERO); without one Subset or
// Different.
zonerel_t relationToMgcode(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch);
// As relationToMgcode, but answers Subset without decoding whenever the
// stored form shows inclusion.
zonerel_t relationToMgcodeShort(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch);

// The exact relation as far as the encoding shows it without decoding: true
// with *answer set when it does (with upToEqual, Subset may stand for
// Equal). False leaves the decoded zone to decide. The scratch matrix
// (not null) is not written.
bool relationToMgcodeUndecoded(const bound_t* m, uint32_t n, mgcode_t code, bool upToEqual,
                               bound_t* scratch, zonerel_t* answer);

// For a stored zone of dimension n kept as a full copy, read where it lies:
// true with *answer Subset when the closed zone m lies within the
// lower/upper abstraction of the stored one, otherwise Superset when the
// stored zone lies within m's, otherwise Different (isIncludedInAbstractionLU
// both ways). False for the other forms, which need decoding.
bool relationUpToAbstractionOfCopy(const bound_t* m, uint32_t n, mgcode_t code,
                                   const int32_t* lower, const int32_t* upper, zonerel_t* answer);

bool equalsMgcode(const bound_t* m, uint32_t n, mgcode_t code);
// With m's marks computed once by the caller; their trivial lower marks are
// cleared in place and *count updated.
bool equalsMgcodeMarked(const bound_t* m, uint32_t n, uint32_t* marks, uint32_t* count,
                        mgcode_t code);
// Decodes minimal forms into scratch and compares every entry.
bool equalsMgcodeDecoded(const bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch);

// No clock of the encoded zone has a positive lower bound.
bool mgcodeHasNoPositiveLowerBound(mgcode_t code);
// m := the entry-wise maximum of m and the encoded zone.
void convexUnionMgcode(bound_t* m, uint32_t n, mgcode_t code, bound_t* scratch);

} // namespace dbm
