#pragma once

// Helpers shared by the zone matrix tests: a small owning matrix, readable
// construction from constraints, and a brute-force evaluation of points
// against the entries of a matrix (independent of the closure algorithms).

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/zone.h"

namespace dbmtest {

using dbm::bound_t;

inline bound_t le(int32_t v) { return dbm::makeBound(v, dbm::WEAK); }
inline bound_t lt(int32_t v) { return dbm::makeBound(v, dbm::STRICT); }

struct Matrix {
    uint32_t dim;
    std::vector<bound_t> m;

    explicit Matrix(uint32_t d) : dim(d), m(static_cast<size_t>(d) * d) { dbm::init(m.data(), d); }
    bound_t* data() { return m.data(); }
    const bound_t* data() const { return m.data(); }
    bound_t& operator()(uint32_t i, uint32_t j) { return m[static_cast<size_t>(i) * dim + j]; }
    bound_t operator()(uint32_t i, uint32_t j) const { return m[static_cast<size_t>(i) * dim + j]; }
    bool operator==(const Matrix& o) const { return dim == o.dim && m == o.m; }
};

// Lists the matrix for failure messages.
inline std::string show(const Matrix& a)
{
    std::string s;
    for (uint32_t i = 0; i < a.dim; ++i) {
        for (uint32_t j = 0; j < a.dim; ++j) {
            bound_t b = a(i, j);
            if (b >= dbm::BOUND_INF)
                s += "  inf";
            else
                s += " " + std::string(b & 1 ? "<=" : "<") + std::to_string(b >> 1);
        }
        s += "\n";
    }
    return s;
}

// gtest prints matrices through this.
inline void PrintTo(const Matrix& a, std::ostream* os) { *os << "\n" << show(a); }

// The initial zone constrained by cons (each x_i - x_j bound), closed.
inline Matrix zoneOf(uint32_t dim, std::initializer_list<dbm::clockcons_t> cons)
{
    Matrix z(dim);
    for (const auto& c : cons) {
        if (c.value < z(c.i, c.j)) z(c.i, c.j) = c.value;
    }
    dbm::close(z.data(), dim);
    return z;
}

// A zone handle holding a copy of m, and the matrix a handle holds.
inline dbm::zone_t handleOf(const Matrix& m)
{
    dbm::zone_t z(m.dim);
    z.assignBounds(m.data(), m.dim);
    return z;
}

inline Matrix matrixOf(const dbm::zone_t& z)
{
    Matrix m(z.getDimension());
    z.copyBounds(m.data(), m.dim);
    return m;
}

// A delay without an upper bound, as the operations on points report it.
inline constexpr double INF = std::numeric_limits<double>::infinity();

// Whether point (point[0] == 0) satisfies every finite entry of m, read as a
// plain constraint. Exact for points on a dyadic grid.
inline bool bruteContains(const Matrix& z, const double* p)
{
    for (uint32_t i = 0; i < z.dim; ++i) {
        for (uint32_t j = 0; j < z.dim; ++j) {
            bound_t b = z(i, j);
            if (b >= dbm::BOUND_INF) continue;
            double d = p[i] - p[j], c = b >> 1;
            if ((b & 1) ? !(d <= c) : !(d < c)) return false;
        }
    }
    return true;
}

// Whether some t >= 0 puts the moved point p + t*dir (dir[0] == 0, entries
// -1, 0 or 1) inside z: intersects the interval each entry allows for t.
inline bool bruteExists(const Matrix& z, const double* p, const int* dir)
{
    double lo = 0, hi = 0;
    bool loStrict = false, hiInf = true, hiStrict = false;
    for (uint32_t i = 0; i < z.dim; ++i) {
        for (uint32_t j = 0; j < z.dim; ++j) {
            bound_t b = z(i, j);
            if (b >= dbm::BOUND_INF) continue;
            const bool strict = (b & 1) == 0;
            const int e = dir[i] - dir[j];
            const double rest = (b >> 1) - (p[i] - p[j]); // e*t < or <= rest
            if (e == 0) {
                if (strict ? !(0 < rest) : !(0 <= rest)) return false;
            } else if (e > 0) {
                double v = rest / e;
                if (hiInf || v < hi) {
                    hi = v;
                    hiStrict = strict;
                    hiInf = false;
                } else if (v == hi && strict) {
                    hiStrict = true;
                }
            } else {
                double v = rest / e; // t > or >= v
                if (v > lo) {
                    lo = v;
                    loStrict = strict;
                } else if (v == lo && strict) {
                    loStrict = true;
                }
            }
        }
    }
    if (hiInf) return true;
    return lo < hi || (lo == hi && !loStrict && !hiStrict);
}

// A random reachable-looking zone: delays, resets and constraints with
// constants up to maxConst, kept non-empty.
inline Matrix randomZone(std::mt19937& rng, uint32_t dim, int32_t maxConst)
{
    Matrix z(dim);
    if (dim < 2) return z;
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    std::uniform_int_distribution<int32_t> value(-maxConst, maxConst);
    std::uniform_int_distribution<int> op(0, 9);
    const int steps = static_cast<int>(std::uniform_int_distribution<uint32_t>(0, 3 * dim)(rng));
    for (int s = 0; s < steps; ++s) {
        const int o = op(rng);
        if (o == 0) {
            dbm::up(z.data(), dim);
        } else if (o == 1) {
            uint32_t k = 1 + clock(rng) % (dim - 1);
            dbm::resetClock(z.data(), dim, k, static_cast<int32_t>(rng() % (maxConst + 1)));
        } else {
            uint32_t i = clock(rng), j = clock(rng);
            if (i == j) continue;
            Matrix copy = z;
            bound_t v = dbm::makeBound(value(rng), static_cast<int32_t>(rng() & 1));
            if (!dbm::constrain(copy.data(), dim, i, j, v)) continue;
            z = copy;
        }
    }
    return z;
}

// A random point with half-integer coordinates in [0, limit]; point[0] = 0.
inline std::vector<double> randomPoint(std::mt19937& rng, uint32_t dim, int32_t limit)
{
    std::vector<double> p(dim, 0.0);
    std::uniform_int_distribution<int32_t> half(0, 2 * limit);
    for (uint32_t k = 1; k < dim; ++k) p[k] = half(rng) / 2.0;
    return p;
}

// A half-integer point of z (chosen clock by clock through the closed
// matrix), or a random point when the walk meets an interval without one.
inline std::vector<double> pointNear(std::mt19937& rng, const Matrix& z, int32_t limit)
{
    std::vector<double> p(z.dim, 0.0);
    std::vector<int> dir(z.dim, 0);
    for (uint32_t k = 1; k < z.dim; ++k) {
        std::vector<double> fits;
        for (int32_t h = 0; h <= 2 * limit; ++h) {
            p[k] = h / 2.0;
            // Only the clocks chosen so far (and x_k itself) are checked.
            bool ok = true;
            for (uint32_t j = 0; j <= k && ok; ++j) {
                for (auto [a, b] : {std::pair{k, j}, std::pair{j, k}}) {
                    bound_t c = z(a, b);
                    if (c >= dbm::BOUND_INF) continue;
                    double d = p[a] - p[b];
                    if ((c & 1) ? !(d <= (c >> 1)) : !(d < (c >> 1))) ok = false;
                }
            }
            if (ok) fits.push_back(p[k]);
        }
        if (fits.empty()) return randomPoint(rng, z.dim, limit);
        p[k] = fits[rng() % fits.size()];
    }
    return p;
}

} // namespace dbmtest
