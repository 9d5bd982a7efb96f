// One million exact orientation tests, sign of (b - a) x (c - a), on points
// with rational coordinates: with the number universe, with GMP's mpz on the
// same cross products, and on the double-filtered path of TNUCoordType.
// Argument: words per numerator and per denominator (1 or 2, so a
// coordinate takes two to four words). Wider parts would push the final
// comparison past the universe's 31-word limit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#ifdef HAVE_GMP
#include <gmp.h>
#endif

#include "Unit_NU_Universe64.h"

namespace {

constexpr int kPoints = 4096;
constexpr int kTests = 1000000;

struct RawPart {
  std::vector<std::uint64_t> words;  // least significant first
};

struct RawCoord {
  RawPart num, den;
  bool negative;
};

struct Input {
  std::vector<RawCoord> x, y;
  std::vector<int> triples;  // 3 point indices per test
};

const Input& MakeInput(int words) {
  static Input input[3];
  Input& in = input[words];
  if (!in.x.empty()) return in;
  std::mt19937_64 rng(2024 + words);
  auto part = [&](bool nonZero) {
    RawPart p;
    p.words.resize(static_cast<std::size_t>(words));
    for (auto& w : p.words) w = rng();
    if (nonZero && p.words.back() == 0) p.words.back() = 1;
    return p;
  };
  for (int i = 0; i < kPoints; ++i) {
    in.x.push_back({part(false), part(true), (rng() & 1) != 0});
    in.y.push_back({part(false), part(true), (rng() & 1) != 0});
  }
  for (int i = 0; i < 3 * kTests; ++i) in.triples.push_back(static_cast<int>(rng() % kPoints));
  return in;
}

// ---- Number universe ----

struct UniversePoints {
  TNumberUniverse64 u;
  std::vector<TNUCoordType> x, y;
  TNumberUniverseQ d1x, d1y, d2x, d2y, p1, p2;

  explicit UniversePoints(const Input& in) {
    auto load = [&](const RawCoord& c) {
      TNUCoordType t;
      u.InitQ(t.exact);
      auto set = [&](TNumberUniverseZ& z, const RawPart& p) {
        u.SetSizeZ(z, static_cast<int>(p.words.size()));
        for (std::size_t i = 0; i < p.words.size(); ++i) u.SetWordZ(z, p.words[i], static_cast<int>(i));
      };
      set(t.exact.num, c.num);
      set(t.exact.den, c.den);
      t.exact.sign = static_cast<std::int16_t>(c.negative && !u.IsZeroZ(t.exact.num) ? -1 : 1);
      t.approx = u.QToDouble(t.exact);
      return t;
    };
    for (int i = 0; i < kPoints; ++i) {
      x.push_back(load(in.x[static_cast<std::size_t>(i)]));
      y.push_back(load(in.y[static_cast<std::size_t>(i)]));
    }
    for (auto* q : {&d1x, &d1y, &d2x, &d2y, &p1, &p2}) u.InitQ(*q);
  }

  int OrientExact(int a, int b, int c) {
    u.SubQ(d1x, x[b].exact, x[a].exact);
    u.SubQ(d1y, y[b].exact, y[a].exact);
    u.SubQ(d2x, x[c].exact, x[a].exact);
    u.SubQ(d2y, y[c].exact, y[a].exact);
    u.MulQ(p1, d1x, d2y);
    u.MulQ(p2, d1y, d2x);
    return u.CompareQ(p1, p2);
  }

  // Decided on the approximations unless the determinant is within the
  // error bound of the double evaluation.
  int OrientFiltered(int a, int b, int c) {
    const double ax = x[a].approx, ay = y[a].approx;
    const double l = (x[b].approx - ax) * (y[c].approx - ay);
    const double r = (y[b].approx - ay) * (x[c].approx - ax);
    const double det = l - r;
    const double bound = 1e-12 * (std::fabs(l) + std::fabs(r));
    if (det > bound) return 1;
    if (det < -bound) return -1;
    return OrientExact(a, b, c);
  }
};

std::int64_t RunUniverse(UniversePoints& p, const Input& in, bool filtered) {
  std::int64_t sum = 0;
  const int* t = in.triples.data();
  for (int i = 0; i < kTests; ++i, t += 3)
    sum += filtered ? p.OrientFiltered(t[0], t[1], t[2]) : p.OrientExact(t[0], t[1], t[2]);
  return sum;
}

void BM_Orientation_NumberUniverse(benchmark::State& state) {
  const Input& in = MakeInput(static_cast<int>(state.range(0)));
  UniversePoints p(in);
  for (auto _ : state) benchmark::DoNotOptimize(RunUniverse(p, in, false));
  state.SetItemsProcessed(state.iterations() * kTests);
}

void BM_Orientation_Filtered(benchmark::State& state) {
  const Input& in = MakeInput(static_cast<int>(state.range(0)));
  UniversePoints p(in);
  for (auto _ : state) benchmark::DoNotOptimize(RunUniverse(p, in, true));
  state.SetItemsProcessed(state.iterations() * kTests);
}

#ifdef HAVE_GMP
// The same cross products on mpz: a rational is a signed numerator over a
// positive denominator; temporaries are kept so the loop reuses their limbs.
struct GmpPoints {
  struct Rational {
    mpz_t num, den;
  };
  std::vector<Rational> x, y;
  Rational d1x, d1y, d2x, d2y;
  mpz_t t1, t2, l, r;

  static void Init(Rational& q) {
    mpz_init(q.num);
    mpz_init(q.den);
  }
  static void Clear(Rational& q) {
    mpz_clear(q.num);
    mpz_clear(q.den);
  }
  static void Load(mpz_t z, const RawPart& p) {
    mpz_import(z, p.words.size(), -1, sizeof(std::uint64_t), 0, 0, p.words.data());
  }

  explicit GmpPoints(const Input& in) : x(kPoints), y(kPoints) {
    for (int i = 0; i < kPoints; ++i) {
      for (auto [q, c] : {std::pair{&x[static_cast<std::size_t>(i)], &in.x[static_cast<std::size_t>(i)]},
                          std::pair{&y[static_cast<std::size_t>(i)], &in.y[static_cast<std::size_t>(i)]}}) {
        Init(*q);
        Load(q->num, c->num);
        Load(q->den, c->den);
        if (c->negative) mpz_neg(q->num, q->num);
      }
    }
    for (auto* q : {&d1x, &d1y, &d2x, &d2y}) Init(*q);
    mpz_inits(t1, t2, l, r, nullptr);
  }
  ~GmpPoints() {
    for (auto& q : x) Clear(q);
    for (auto& q : y) Clear(q);
    for (auto* q : {&d1x, &d1y, &d2x, &d2y}) Clear(*q);
    mpz_clears(t1, t2, l, r, nullptr);
  }

  // d = b - a by cross products, not reduced.
  void Sub(Rational& d, const Rational& b, const Rational& a) {
    mpz_mul(t1, b.num, a.den);
    mpz_mul(t2, a.num, b.den);
    mpz_sub(d.num, t1, t2);
    mpz_mul(d.den, b.den, a.den);
  }

  int Orient(int a, int b, int c) {
    Sub(d1x, x[b], x[a]);
    Sub(d1y, y[b], y[a]);
    Sub(d2x, x[c], x[a]);
    Sub(d2y, y[c], y[a]);
    // p1 = d1x * d2y, p2 = d1y * d2x; compare p1.num * p2.den with p2.num * p1.den.
    mpz_mul(t1, d1x.num, d2y.num);
    mpz_mul(t2, d1y.den, d2x.den);
    mpz_mul(l, t1, t2);
    mpz_mul(t1, d1y.num, d2x.num);
    mpz_mul(t2, d1x.den, d2y.den);
    mpz_mul(r, t1, t2);
    return mpz_cmp(l, r) > 0 ? 1 : (mpz_cmp(l, r) < 0 ? -1 : 0);
  }
};

void BM_Orientation_GmpMpz(benchmark::State& state) {
  const Input& in = MakeInput(static_cast<int>(state.range(0)));
  GmpPoints g(in);
  // Both paths must decide every test alike.
  UniversePoints p(in);
  const int* t = in.triples.data();
  for (int i = 0; i < 10000; ++i, t += 3) {
    if (g.Orient(t[0], t[1], t[2]) != p.OrientExact(t[0], t[1], t[2])) {
      state.SkipWithError("GMP and the number universe disagree");
      return;
    }
  }
  for (auto _ : state) {
    std::int64_t sum = 0;
    t = in.triples.data();
    for (int i = 0; i < kTests; ++i, t += 3) sum += g.Orient(t[0], t[1], t[2]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTests);
}
BENCHMARK(BM_Orientation_GmpMpz)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Orientation_NumberUniverse)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Orientation_Filtered)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
