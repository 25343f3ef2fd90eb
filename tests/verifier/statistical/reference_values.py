#!/usr/bin/env python3
"""Reference figures for the sample statistics tests, computed without the
special-function library the code uses: exact binomial tails in 60-digit
decimal arithmetic, solved by bisection, and Student's t distribution
through its closed form for whole degrees of freedom."""

from decimal import Decimal, getcontext
from math import comb, atan, sin, cos, pi, sqrt

getcontext().prec = 60


def tail_at_least(k, n, p):
    """P(X >= k) for X ~ Binomial(n, p), summing the shorter side."""
    p = Decimal(p)
    q = 1 - p
    if k <= 0:
        return Decimal(1)
    if n - k + 1 <= k:
        return sum(comb(n, j) * p**j * q ** (n - j) for j in range(k, n + 1))
    return 1 - sum(comb(n, j) * p**j * q ** (n - j) for j in range(0, k))


def solve(f, target, increasing):
    lo, hi = Decimal(0), Decimal(1)
    for _ in range(200):
        mid = (lo + hi) / 2
        if (f(mid) < target) == increasing:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def lower_bound(k, n, a):
    """p with P(X >= k) = a (0 at k = 0)."""
    if k == 0:
        return Decimal(0)
    return solve(lambda p: tail_at_least(k, n, p), Decimal(a), True)


def upper_bound(k, n, a):
    """p with P(X <= k) = a (1 at k = n)."""
    if k == n:
        return Decimal(1)
    return solve(lambda p: 1 - tail_at_least(k + 1, n, p), Decimal(a), False)


def t_two_sided(t, nu):
    """P(|T| <= t) for whole nu (the classical finite series)."""
    th = atan(t / sqrt(nu))
    c2 = cos(th) ** 2
    if nu % 2 == 1:
        s, term = 0.0, 1.0
        if nu > 1:
            s = term = 1.0
            for j in range(1, (nu - 3) // 2 + 1):
                term *= c2 * (2 * j) / (2 * j + 1)
                s += term
            s *= cos(th)
        return 2 / pi * (th + sin(th) * s)
    s = term = 1.0
    for j in range(1, (nu - 2) // 2 + 1):
        term *= c2 * (2 * j - 1) / (2 * j)
        s += term
    return sin(th) * s


def t_quantile(alpha, nu):
    """t with P(|T| <= t) = 1 - alpha."""
    lo, hi = 0.0, 1e6
    for _ in range(300):
        mid = (lo + hi) / 2
        if t_two_sided(mid, nu) < 1 - alpha:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def half_width(values, alpha):
    n = len(values)
    mean = sum(values) / n
    var = sum((v - mean) ** 2 for v in values) / (n - 1)
    return sqrt(var) / sqrt(n) * t_quantile(alpha, n - 1)


if __name__ == "__main__":
    print("binomial bounds: k n a lower upper")
    for k, n, a in [(5, 10, 0.025), (0, 10, 0.05), (10, 10, 0.05), (0, 10, 0.025),
                    (10, 10, 0.025), (1, 1, 0.025), (0, 1, 0.025), (1, 2, 0.5),
                    (3, 1000000, 0.025), (999998, 1000000, 0.025),
                    (500, 1000, 0.005), (7, 40, 1e-10), (0, 5, 0.025), (1, 5, 0.025), (2, 5, 0.025),
                    (3, 5, 0.025), (3, 3, 0.025), (3, 10, 0.025), (2, 3, 0.025)]:
        print(k, n, a, "%.17g" % lower_bound(k, n, a), "%.17g" % upper_bound(k, n, a))
    # Closed-form checks of the bisection: all successes, none.
    print("check 10/10 lower at 0.05:", 0.05 ** 0.1, " 0/10 upper:", 1 - 0.05 ** 0.1)
    print("t quantiles: alpha nu t")
    for alpha, nu in [(0.05, 1), (0.05, 2), (0.01, 2), (0.05, 3), (0.05, 4), (0.05, 9), (0.05, 999)]:
        print(alpha, nu, "%.17g" % t_quantile(alpha, nu))
    print("closed forms nu=1:", __import__("math").tan(pi * 0.475),
          " nu=2:", 0.95 / sqrt(2 * 0.975 * 0.025))
    print("half widths")
    print("{1,2,6} 0.05:", "%.17g" % half_width([1, 2, 6], 0.05))
    print("{1,2,6} 0.01:", "%.17g" % half_width([1, 2, 6], 0.01))
    print("{1,3} 0.05:", "%.17g" % half_width([1, 3], 0.05))
    print("1e9 + (i % 2), ten values, 0.05:",
          "%.17g" % half_width([1e9 + i % 2 for i in range(10)], 0.05))
    print("0..999 0.05:", "%.17g" % half_width(list(range(1000)), 0.05))
