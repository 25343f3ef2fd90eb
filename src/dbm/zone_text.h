#pragma once

// Diagnostic printers for bounds, matrices, constraint lists and
// federations. Each writes to a std::ostream and returns it; the FILE* forms
// write the same text through an unbuffered io::FileStreamBuffer and flush
// the file. The constraint text of zones and federations for users is
// zone_t::toString and fed_t::toString.

#include <cstdint>
#include <cstdio>
#include <ostream>

#include "dbm/constraints.h"

namespace dbm {

class zone_t;
class fed_t;

// "INF", "-INF", the decimal value, or "illegal" outside the value range.
std::ostream& printBound(std::ostream& os, int32_t value);
// "<=" or "<" and the value: BOUND_INF prints as <INF.
std::ostream& printEncodedBound(std::ostream& os, bound_t raw);
// x1-x2<=5
std::ostream& operator<<(std::ostream& os, const clockcons_t& c);

// Each row: the row prefix, every entry followed by a tab, then "\\\n".
std::ostream& printMatrix(std::ostream& os, const bound_t* m, uint32_t dim);
// Nothing for an empty handle.
std::ostream& printZone(std::ostream& os, const zone_t& zone);
// The members' matrices with a header; see setBracketFormat.
std::ostream& printFed(std::ostream& os, const fed_t& fed);
// a and b side by side in rows, the entries that differ highlighted.
std::ostream& printDiff(std::ostream& os, const bound_t* a, const bound_t* b, uint32_t dim);
// m against its closure, with a warning when the closure is empty.
std::ostream& printClosedDiff(std::ostream& os, const bound_t* m, uint32_t dim);
std::ostream& printEncodedBoundList(std::ostream& os, const bound_t* raws, uint32_t n);
std::ostream& printBoundList(std::ostream& os, const int32_t* values, uint32_t n);
// (i)-(j)<=c, separated by blanks.
std::ostream& printConstraintList(std::ostream& os, const clockcons_t* cons, uint32_t n);

void printMatrix(FILE* file, const bound_t* m, uint32_t dim);
void printDiff(FILE* file, const bound_t* a, const bound_t* b, uint32_t dim);
void printClosedDiff(FILE* file, const bound_t* m, uint32_t dim);
void printEncodedBound(FILE* file, bound_t raw);
void printBound(FILE* file, int32_t value);
void printEncodedBoundList(FILE* file, const bound_t* raws, uint32_t n);
void printBoundList(FILE* file, const int32_t* values, uint32_t n);
void printConstraintList(FILE* file, const clockcons_t* cons, uint32_t n);

// Text written before every matrix row; null means none.
void setRowPrefix(const char* text);
// Non-zero: federations print as Fed(d) { matrix\ ... }.
void setBracketFormat(int flag);

} // namespace dbm
