#include "orvane/core/graph/layout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "orvane/core/base/siphash.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define ORVANE_LAYOUT_AVX 1
#endif

namespace orvane::core::layout {

namespace {

// The float hypotenuse as glibc computes it (exact products and sum in double, one rounding to
// float), inlined: it is the inner loop of the force-directed layout.
inline float hypot_f(float dx, float dy) noexcept {
  const double x = dx;
  const double y = dy;
  return static_cast<float>(std::sqrt(x * x + y * y));
}

inline float clamped_distance(float dx, float dy) noexcept {
  const float d = hypot_f(dx, dy);
  return (d < 0.01f || std::isnan(d)) ? 0.01f : d;
}

using FirstIndex = std::unordered_map<std::string_view, std::size_t>;

// The repulsion of node a on node j (added to a's velocity, taken from j's).
inline void repulsion(float xa, float ya, float xj, float yj, float& fx, float& fy) noexcept {
  const float dx = xa - xj;
  const float dy = ya - yj;
  const float dist = clamped_distance(dx, dy);
  const float k = 10000.0f / dist;
  fx = (dx / dist) * k;
  fy = (dy / dist) * k;
}

#if defined(__SSE2__)
// Four repulsions at once with the same IEEE operations as `repulsion`, lane by lane.
inline void repulsion4(__m128 xa, __m128 ya, __m128 xj, __m128 yj, __m128& fx, __m128& fy) noexcept {
  const __m128 dx = _mm_sub_ps(xa, xj);
  const __m128 dy = _mm_sub_ps(ya, yj);
  const __m128d xl = _mm_cvtps_pd(dx);
  const __m128d xh = _mm_cvtps_pd(_mm_movehl_ps(dx, dx));
  const __m128d yl = _mm_cvtps_pd(dy);
  const __m128d yh = _mm_cvtps_pd(_mm_movehl_ps(dy, dy));
  const __m128d sl = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xl, xl), _mm_mul_pd(yl, yl)));
  const __m128d sh = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(xh, xh), _mm_mul_pd(yh, yh)));
  const __m128 d = _mm_movelh_ps(_mm_cvtpd_ps(sl), _mm_cvtpd_ps(sh));
  const __m128 floor = _mm_set1_ps(0.01f);
  const __m128 ok = _mm_cmpge_ps(d, floor);  // false below the floor and for NaN
  const __m128 dist = _mm_or_ps(_mm_and_ps(ok, d), _mm_andnot_ps(ok, floor));
  const __m128 k = _mm_div_ps(_mm_set1_ps(10000.0f), dist);
  fx = _mm_mul_ps(_mm_div_ps(dx, dist), k);
  fy = _mm_mul_ps(_mm_div_ps(dy, dist), k);
}
#endif

#if defined(ORVANE_LAYOUT_AVX)
// The distance raised to the floor, NaN taken as below it: maxps gives its second operand when
// the first is NaN. (g++ 12 turns the same choice written as a compare and blendv into a branch
// per lane.)
__attribute__((target("avx"))) inline __m256 floored(__m256 d) noexcept {
  return _mm256_max_ps(d, _mm256_set1_ps(0.01f));
}

// Eight repulsions at once, lane by lane the same IEEE operations as `repulsion` (the distance in
// double, rounded once to float); compiled for AVX and run only where the CPU has it.
__attribute__((target("avx"))) inline void repulsion8(__m256 xa, __m256 ya, __m256 xj, __m256 yj, __m256& fx,
                                                      __m256& fy) noexcept {
  const __m256 dx = _mm256_sub_ps(xa, xj);
  const __m256 dy = _mm256_sub_ps(ya, yj);
  const __m256d xl = _mm256_cvtps_pd(_mm256_castps256_ps128(dx));
  const __m256d xh = _mm256_cvtps_pd(_mm256_extractf128_ps(dx, 1));
  const __m256d yl = _mm256_cvtps_pd(_mm256_castps256_ps128(dy));
  const __m256d yh = _mm256_cvtps_pd(_mm256_extractf128_ps(dy, 1));
  const __m128 dl = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xl, xl), _mm256_mul_pd(yl, yl))));
  const __m128 dh = _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xh, xh), _mm256_mul_pd(yh, yh))));
  const __m256 d = _mm256_insertf128_ps(_mm256_castps128_ps256(dl), dh, 1);
  const __m256 dist = floored(d);
  const __m256 k = _mm256_div_ps(_mm256_set1_ps(10000.0f), dist);
  fx = _mm256_mul_ps(_mm256_div_ps(dx, dist), k);
  fy = _mm256_mul_ps(_mm256_div_ps(dy, dist), k);
}

// Whether every coordinate is zero or of a magnitude in [2^-60, 2^40). Then every difference
// is zero or at least 2^-83 (a multiple of the ulp of 2^-60) and below 2^41, every distance
// below 2^42, and so every quotient of a difference by a distance is zero or a normal float,
// at least 2^-125. A NaN or infinite coordinate fails.
bool in_reciprocal_range(const float* p, std::size_t n) noexcept {
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::fabs(p[i]);
    ok &= a == 0.0f || (a >= 0x1p-60f && a < 0x1p40f);
  }
  return ok;
}

// The zero-masked forms of the AVX-512 conversions, square root and reciprocal estimate, with
// every lane kept: g++ 12 warns falsely (-Wmaybe-uninitialized) on the unmasked ones.
constexpr __mmask8 kAll = 0xFF;
__attribute__((target("avx512f"))) inline __m512d cvt_up(__m256 a) noexcept { return _mm512_maskz_cvtps_pd(kAll, a); }
__attribute__((target("avx512f"))) inline __m256 cvt_down(__m512d a) noexcept { return _mm512_maskz_cvtpd_ps(kAll, a); }

// The same eight repulsions with AVX-512, whose reciprocal estimate replaces the divisions: r is
// 1 / dist by two Newton steps in double, within 2^-52.8 of it, and each quotient a / dist is
// taken as a * r in double rounded once to float. A float quotient of two floats lies at least
// 2^-49 (relative) from any point halfway between two floats, and a * r is within 2^-51.9 of
// the quotient, so the rounding gives the float quotient itself, bit for bit. An infinite dist
// takes r = 0, as the quotients by it are. The argument holds for normal quotients only: a
// subnormal one can lie exactly halfway (5 * 2^-149 / 10 is 2^-150, which rounds to even, 0),
// and a * r then falls on the side that r's last bit chooses; callers take this kernel only
// where `in_reciprocal_range` says no quotient is subnormal.
__attribute__((target("avx512f,avx512vl,fma"))) inline void repulsion8_avx512(__m256 xa, __m256 ya, __m256 xj, __m256 yj,
                                                                          __m256& fx, __m256& fy) noexcept {
  const __m256 dx = _mm256_sub_ps(xa, xj);
  const __m256 dy = _mm256_sub_ps(ya, yj);
  const __m512d x = cvt_up(dx);
  const __m512d y = cvt_up(dy);
  const __m256 d = cvt_down(_mm512_maskz_sqrt_pd(kAll, _mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y))));
  const __m256 floor = _mm256_set1_ps(0.01f);
  const __m256 ok = _mm256_cmp_ps(d, floor, _CMP_GE_OQ);  // false below the floor and for NaN
  const __m512d dist = cvt_up(_mm256_blendv_ps(floor, d, ok));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d r0 = _mm512_maskz_rcp14_pd(kAll, dist);
  const __m512d r1 = _mm512_fmadd_pd(r0, _mm512_fnmadd_pd(dist, r0, one), r0);
  __m512d r = _mm512_fmadd_pd(r1, _mm512_fnmadd_pd(dist, r1, one), r1);
  r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(dist, _mm512_set1_pd(HUGE_VAL), _CMP_EQ_OQ), r, _mm512_setzero_pd());
  const __m256 k = cvt_down(_mm512_mul_pd(_mm512_set1_pd(10000.0), r));
  fx = _mm256_mul_ps(cvt_down(_mm512_mul_pd(x, r)), k);
  fy = _mm256_mul_ps(cvt_down(_mm512_mul_pd(y, r)), k);
}

bool cpu_has_avx512() noexcept {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("fma");
  return has;
}

// ORVANE_NO_AVX512=1 (any value but empty or "0") keeps the layout off its AVX-512 kernel, so
// that a machine with AVX-512 can measure what one without it runs. Read once.
bool avx512_turned_off() noexcept {
  static const bool off = [] {
    const char* v = std::getenv("ORVANE_NO_AVX512");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return off;
}

// Columns k of eight rows, each as one vector: the rows' forces on eight later nodes turned so
// that lane r holds row r's.
__attribute__((target("avx"))) inline void transpose8(__m256 (&m)[8]) noexcept {
  __m256 t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_ps(m[2 * i], m[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_ps(m[2 * i], m[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
    u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
    u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
    u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
    m[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
  }
}

// The forces of the eight rows from i0 on every later node from j, eight nodes at a time: each
// node loses them in row order, then the tile turned on its side adds them to the rows' sums
// (ax, ay, lane r for row r) in node order, all eight rows in one vector. Returns where it
// stopped (fewer than eight nodes left). One copy per kernel, each compiled for its own target.
#define ORVANE_LAYOUT_TILES(name, isa, kernel)                                                                \
  __attribute__((target(isa))) std::size_t name(std::size_t i0, std::size_t j, std::size_t n, const float* px, \
                                                const float* py, float* vx, float* vy, float* ax,             \
                                                float* ay) noexcept {                                         \
    __m256 sx = _mm256_loadu_ps(ax);                                                                        \
    __m256 sy = _mm256_loadu_ps(ay);                                                                        \
    for (; j + 8 <= n; j += 8) {                                                                            \
      const __m256 xj = _mm256_loadu_ps(px + j);                                                            \
      const __m256 yj = _mm256_loadu_ps(py + j);                                                            \
      __m256 vxj = _mm256_loadu_ps(vx + j);                                                                 \
      __m256 vyj = _mm256_loadu_ps(vy + j);                                                                 \
      __m256 fx[8], fy[8];                                                                                  \
      for (std::size_t r = 0; r < 8; ++r) {                                                                 \
        kernel(_mm256_set1_ps(px[i0 + r]), _mm256_set1_ps(py[i0 + r]), xj, yj, fx[r], fy[r]);              \
        vxj = _mm256_sub_ps(vxj, fx[r]);                                                                    \
        vyj = _mm256_sub_ps(vyj, fy[r]);                                                                    \
      }                                                                                                     \
      _mm256_storeu_ps(vx + j, vxj);                                                                        \
      _mm256_storeu_ps(vy + j, vyj);                                                                        \
      transpose8(fx);                                                                                       \
      transpose8(fy);                                                                                       \
      for (std::size_t k = 0; k < 8; ++k) {                                                                 \
        sx = _mm256_add_ps(sx, fx[k]);                                                                      \
        sy = _mm256_add_ps(sy, fy[k]);                                                                      \
      }                                                                                                     \
    }                                                                                                       \
    _mm256_storeu_ps(ax, sx);                                                                               \
    _mm256_storeu_ps(ay, sy);                                                                               \
    return j;                                                                                               \
  }

ORVANE_LAYOUT_TILES(tiles_avx, "avx", repulsion8)
ORVANE_LAYOUT_TILES(tiles_avx512, "avx512f,avx512vl,fma", repulsion8_avx512)
#undef ORVANE_LAYOUT_TILES

bool cpu_has_avx() noexcept {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif

using detail::RepulsionKernel;

// One repulsion step over all pairs (i, j), i before j, with every velocity receiving its terms
// in exactly the order of the plain double loop: node k first loses the force of each earlier
// node, in node order, then gains its own force on each later node, in node order. Rows are
// taken in blocks of eight so that the block's sums run as independent chains (in one vector
// where a tile kernel runs) and the forces on the later nodes are computed eight (AVX) or four
// at a time; neither changes a single rounding.
class Repulsion {
 public:
  static constexpr std::size_t kRows = 8;

  Repulsion(std::size_t n, RepulsionKernel widest) : n_(n), widest_(widest), fx_(kRows * n), fy_(kRows * n) {}

  void step(const std::vector<float>& px, const std::vector<float>& py, std::vector<float>& vx,
            std::vector<float>& vy) {
    RepulsionKernel kernel = widest_;
#if defined(ORVANE_LAYOUT_AVX)
    // The reciprocal kernel only where no quotient can be subnormal; the dividing one elsewhere.
    if (kernel == RepulsionKernel::Avx512 && !(in_reciprocal_range(px.data(), n_) && in_reciprocal_range(py.data(), n_))) {
      kernel = RepulsionKernel::Avx;
    }
#endif
    for (std::size_t i0 = 0; i0 < n_; i0 += kRows) {
      const std::size_t end = std::min(i0 + kRows, n_);
      const std::size_t rows = end - i0;
      float ax[kRows], ay[kRows];
      // Pairs inside the block, row by row.
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t a = i0 + r;
        ax[r] = vx[a];
        ay[r] = vy[a];
        for (std::size_t b = a + 1; b < end; ++b) {
          float fx, fy;
          repulsion(px[a], py[a], px[b], py[b], fx, fy);
          ax[r] += fx;
          ay[r] += fy;
          vx[b] -= fx;
          vy[b] -= fy;
        }
      }
      // The block's forces on every later node; each node loses them in row order. A block
      // short of eight rows is the last one, with no later node.
      std::size_t j = end;
#if defined(ORVANE_LAYOUT_AVX)
      if (rows == kRows) {
        float* x = vx.data();
        float* y = vy.data();
        if (kernel == RepulsionKernel::Avx512) j = tiles_avx512(i0, j, n_, px.data(), py.data(), x, y, ax, ay);
        if (kernel == RepulsionKernel::Avx) j = tiles_avx(i0, j, n_, px.data(), py.data(), x, y, ax, ay);
      }
#endif
      // The rest wait in the buffer for the rows' sums.
      const std::size_t rest = j;
#if defined(__SSE2__)
      for (; kernel != RepulsionKernel::Plain && j + 4 <= n_; j += 4) {
        const __m128 xj = _mm_loadu_ps(&px[j]);
        const __m128 yj = _mm_loadu_ps(&py[j]);
        __m128 vxj = _mm_loadu_ps(&vx[j]);
        __m128 vyj = _mm_loadu_ps(&vy[j]);
        for (std::size_t r = 0; r < rows; ++r) {
          __m128 fx, fy;
          repulsion4(_mm_set1_ps(px[i0 + r]), _mm_set1_ps(py[i0 + r]), xj, yj, fx, fy);
          vxj = _mm_sub_ps(vxj, fx);
          vyj = _mm_sub_ps(vyj, fy);
          _mm_storeu_ps(&fx_[r * n_ + j], fx);
          _mm_storeu_ps(&fy_[r * n_ + j], fy);
        }
        _mm_storeu_ps(&vx[j], vxj);
        _mm_storeu_ps(&vy[j], vyj);
      }
#endif
      for (; j < n_; ++j) {
        for (std::size_t r = 0; r < rows; ++r) {
          float fx, fy;
          repulsion(px[i0 + r], py[i0 + r], px[j], py[j], fx, fy);
          vx[j] -= fx;
          vy[j] -= fy;
          fx_[r * n_ + j] = fx;
          fy_[r * n_ + j] = fy;
        }
      }
      // Each row's own sum, in node order.
      for (std::size_t k = rest; k < n_; ++k) {
        for (std::size_t r = 0; r < rows; ++r) {
          ax[r] += fx_[r * n_ + k];
          ay[r] += fy_[r * n_ + k];
        }
      }
      for (std::size_t r = 0; r < rows; ++r) {
        vx[i0 + r] = ax[r];
        vy[i0 + r] = ay[r];
      }
    }
  }

 private:
  std::size_t n_;
  RepulsionKernel widest_;
  std::vector<float> fx_, fy_;  // the forces on the nodes after the tiles, row r at [r * n, (r + 1) * n)
};

// One repulsion step of a fixed layout of 512 nodes on `kernel`, in seconds.
double time_one_step(RepulsionKernel kernel) {
  constexpr std::size_t n = 512;
  std::vector<float> px(n), py(n), vx(n, 0.0f), vy(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    px[i] = static_cast<float>((i * 37) % 1000) - 500.0f;
    py[i] = static_cast<float>((i * 91) % 997) - 498.5f;
  }
  Repulsion repel(n, kernel);
  const auto start = std::chrono::steady_clock::now();
  repel.step(px, py, vx, vy);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

namespace detail {

RepulsionKernel choose_repulsion_kernel(bool avx512_runs, bool avx512_off,
                                        const std::function<double(RepulsionKernel)>& time_step) {
  if (!repulsion_kernel_available(RepulsionKernel::Avx))
    return repulsion_kernel_available(RepulsionKernel::Sse) ? RepulsionKernel::Sse : RepulsionKernel::Plain;
  if (!avx512_runs || avx512_off) return RepulsionKernel::Avx;
  // In turn, so that a load that comes and goes falls on both; the least time of each.
  double avx = HUGE_VAL, avx512 = HUGE_VAL;
  for (int round = 0; round < 3; ++round) {
    avx = std::min(avx, time_step(RepulsionKernel::Avx));
    avx512 = std::min(avx512, time_step(RepulsionKernel::Avx512));
  }
  return avx512 < 0.95 * avx ? RepulsionKernel::Avx512 : RepulsionKernel::Avx;
}

// The AVX-512 kernel gives the positions of the AVX2 one bit for bit, but it trades the dividers
// for double-precision work in 512-bit registers, which some processors run in two halves (on
// Zen 4 it is 1.2 times slower than AVX2). So it is taken only where it was measured faster, on
// the first layout of a process, by a margin a noisy measure does not give it by chance.
RepulsionKernel default_repulsion_kernel() {
#if defined(ORVANE_LAYOUT_AVX)
  const bool off = avx512_turned_off();
#else
  const bool off = true;
#endif
  static const RepulsionKernel kernel =
      choose_repulsion_kernel(repulsion_kernel_available(RepulsionKernel::Avx512), off, time_one_step);
  return kernel;
}

bool repulsion_kernel_available(RepulsionKernel kernel) {
  switch (kernel) {
    case RepulsionKernel::Plain:
      return true;
#if defined(__SSE2__)
    case RepulsionKernel::Sse:
      return true;
#endif
#if defined(ORVANE_LAYOUT_AVX)
    case RepulsionKernel::Avx:
      return cpu_has_avx();
    case RepulsionKernel::Avx512:
      return cpu_has_avx512();
#endif
    default:
      return false;
  }
}

#if defined(ORVANE_LAYOUT_AVX)
template <void (*Kernel)(__m256, __m256, __m256, __m256, __m256&, __m256&)>
__attribute__((target("avx"))) std::size_t forces8(float xa, float ya, const float* xj, const float* yj,
                                                   std::size_t n, float* fx, float* fy) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 f, g;
    Kernel(_mm256_set1_ps(xa), _mm256_set1_ps(ya), _mm256_loadu_ps(xj + i), _mm256_loadu_ps(yj + i), f, g);
    _mm256_storeu_ps(fx + i, f);
    _mm256_storeu_ps(fy + i, g);
  }
  return i;
}
#endif

void repulsion_forces(RepulsionKernel kernel, float xa, float ya, const float* xj, const float* yj, std::size_t n,
                      float* fx, float* fy) {
  std::size_t i = 0;
  if (!repulsion_kernel_available(kernel)) kernel = RepulsionKernel::Plain;
#if defined(ORVANE_LAYOUT_AVX)
  if (kernel == RepulsionKernel::Avx) i = forces8<repulsion8>(xa, ya, xj, yj, n, fx, fy);
  if (kernel == RepulsionKernel::Avx512) {
    // As a layout step chooses: the AVX-512 kernel only where every coordinate allows it.
    const bool reciprocal = in_reciprocal_range(&xa, 1) && in_reciprocal_range(&ya, 1) &&
                            in_reciprocal_range(xj, n) && in_reciprocal_range(yj, n);
    i = reciprocal ? forces8<repulsion8_avx512>(xa, ya, xj, yj, n, fx, fy) : forces8<repulsion8>(xa, ya, xj, yj, n, fx, fy);
  }
#endif
#if defined(__SSE2__)
  if (kernel == RepulsionKernel::Sse) {
    for (; i + 4 <= n; i += 4) {
      __m128 f, g;
      repulsion4(_mm_set1_ps(xa), _mm_set1_ps(ya), _mm_loadu_ps(xj + i), _mm_loadu_ps(yj + i), f, g);
      _mm_storeu_ps(fx + i, f);
      _mm_storeu_ps(fy + i, g);
    }
  }
#endif
  for (; i < n; ++i) repulsion(xa, ya, xj[i], yj[i], fx[i], fy[i]);
}

}  // namespace detail

void circular_layout(std::vector<Node>& nodes) {
  if (nodes.empty()) return;
  const float step = 6.2831855f / static_cast<float>(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const float a = static_cast<float>(i) * step;
    nodes[i].position.x = 300.0f * std::cos(a);
    nodes[i].position.y = 300.0f * std::sin(a);
  }
}

void random_layout(std::vector<Node>& nodes) {
  for (Node& n : nodes) {
    SipHasher13 hasher{SipKey{0, 0}};
    hasher.update(n.info.id.str());
    hasher.update(static_cast<std::uint8_t>(0xFF));
    const std::uint64_t h = hasher.finish();
    const std::int64_t x = 2 * (static_cast<std::int64_t>(h % 1000) - 500);
    const std::int64_t y = 2 * (static_cast<std::int64_t>((h / 1000) % 1000) - 500);
    n.position.x = static_cast<float>(x);
    n.position.y = static_cast<float>(y);
  }
}

void force_directed_layout(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges,
                           std::uint32_t iterations) {
  detail::force_directed_layout(detail::default_repulsion_kernel(), nodes, edges, iterations);
}

void detail::force_directed_layout(RepulsionKernel widest, std::vector<Node>& nodes,
                                   const std::vector<TopologyEdge>& edges, std::uint32_t iterations) {
  if (!repulsion_kernel_available(widest)) widest = RepulsionKernel::Plain;
  const bool all_at_origin = std::all_of(nodes.begin(), nodes.end(), [](const Node& n) {
    return n.position.x == 0.0f && n.position.y == 0.0f;
  });
  if (all_at_origin) random_layout(nodes);
  if (iterations == 0 || nodes.empty()) return;

  // Each edge end is the first node in node order with that id; ids do not change while the
  // layout runs, so the ends are found once instead of by a scan per edge and iteration.
  FirstIndex first;
  first.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) first.try_emplace(nodes[i].info.id.str(), i);
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  ends.reserve(edges.size());
  for (const TopologyEdge& e : edges) {
    const auto a = first.find(e.from.str());
    const auto b = first.find(e.to.str());
    if (a != first.end() && b != first.end()) ends.emplace_back(a->second, b->second);
  }

  const std::size_t n = nodes.size();
  // Working copies in flat arrays keep the pair loop cache-friendly; the arithmetic is the same.
  std::vector<float> px(n), py(n), vx(n, 0.0f), vy(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    px[i] = nodes[i].position.x;
    py[i] = nodes[i].position.y;
  }

  Repulsion repel(n, widest);
  float t = 100.0f;
  for (std::uint32_t it = 0; it < iterations; ++it) {
    repel.step(px, py, vx, vy);
    for (const auto& [a, b] : ends) {
      const float dx = px[a] - px[b];
      const float dy = py[a] - py[b];
      const float dist = clamped_distance(dx, dy);
      const float k = dist * dist / 100.0f;
      const float fx = (dx / dist) * k;
      const float fy = (dy / dist) * k;
      vx[a] -= fx;
      vy[a] -= fy;
      vx[b] += fx;
      vy[b] += fy;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float m = hypot_f(vx[i], vy[i]);
      if (m > 0.0f) {
        const float step = std::min(m, t);
        px[i] += (vx[i] / m) * step;
        py[i] += (vy[i] / m) * step;
      }
      vx[i] = 0.0f;
      vy[i] = 0.0f;
    }
    t *= 0.95f;
  }

  for (std::size_t i = 0; i < n; ++i) {
    nodes[i].position.x = px[i];
    nodes[i].position.y = py[i];
  }
}

void hierarchical_layout(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges) {
  if (nodes.empty()) return;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) index.insert_or_assign(nodes[i].info.id.str(), i);

  std::vector<std::size_t> in_degree(nodes.size(), 0);
  for (const TopologyEdge& e : edges) {
    const auto it = index.find(e.to.str());
    if (it != index.end()) ++in_degree[it->second];
  }

  constexpr std::size_t kNoLevel = static_cast<std::size_t>(-1);
  std::vector<std::size_t> level(nodes.size(), kNoLevel);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (in_degree[i] == 0) {
      level[i] = 0;
      stack.push_back(i);
    }
  }
  // The edges leaving each id, in edge order, so a visit does not scan every edge.
  std::unordered_map<std::string_view, std::vector<const TopologyEdge*>> outgoing;
  for (const TopologyEdge& e : edges) outgoing[e.from.str()].push_back(&e);
  while (!stack.empty()) {
    const std::size_t cur = stack.back();
    stack.pop_back();
    const auto out = outgoing.find(nodes[cur].info.id.str());
    if (out == outgoing.end()) continue;
    for (const TopologyEdge* e : out->second) {
      const auto it = index.find(e->to.str());
      if (it == index.end() || level[it->second] != kNoLevel) continue;
      level[it->second] = level[cur] + 1;
      stack.push_back(it->second);
    }
  }

  std::unordered_map<std::size_t, std::size_t> counter;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::size_t lv = level[i] == kNoLevel ? 0 : level[i];
    std::size_t& c = counter[lv];
    nodes[i].position.x = static_cast<float>(c) * 150.0f;
    nodes[i].position.y = static_cast<float>(lv) * 150.0f;
    ++c;
  }
}

}  // namespace orvane::core::layout
