// Radix-2 FFT of 32-bit float frames (see fft.hpp). Freestanding: no libc, memory from a bump
// allocator that never frees, trigonometry of its own in double precision.
#include "fft/fft.hpp"

namespace vx_fft {
namespace {

using f4 = float __attribute__((vector_size(16)));

constexpr double kPi = 3.14159265358979323846;
constexpr usize kMaxLength = usize{1} << 28;

// Host messages, as UTF-16 strings in module memory.
constexpr char16_t kInvalidLength[] = u"Invalid length";
constexpr char16_t kAllocationTooLarge[] = u"Allocation too large";
constexpr char16_t kUnexpectedNull[] = u"Unexpected 'null' (not assigned or failed cast)";
constexpr char16_t kFileName[] = u"fft.cpp";

const char16_t* g_lastAbort = nullptr;

#if defined(__wasm__)
extern "C" __attribute__((import_module("env"), import_name("abort"))) void host_abort(const char16_t* message,
                                                                                        const char16_t* file, u32 line,
                                                                                        u32 column);
extern "C" unsigned char __heap_base;
#else
alignas(16) unsigned char g_arena[usize{64} << 20];
#endif

// Reports a fault to the host. In WebAssembly the host throws and the call never returns; natively
// the message is kept and the caller gives up.
void fail(const char16_t* message, u32 line) {
  g_lastAbort = message;
#if defined(__wasm__)
  host_abort(message, kFileName, line, 0);
#else
  (void)line;
#endif
}

// In WebAssembly this is an address, with 0 meaning that the heap has not been started; natively
// it is an offset into g_arena.
usize g_heapTop = 0;

void* allocate(usize bytes) {
#if defined(__wasm__)
  if (g_heapTop == 0) g_heapTop = reinterpret_cast<usize>(&__heap_base);
  const usize start = (g_heapTop + 15) & ~usize{15};
  const usize end = start + bytes;
  const usize available = __builtin_wasm_memory_size(0) * 65536;
  if (end > available) {
    // Memory grows in pages of 65536 bytes, rounded up: one byte short asks for 1 page, 65537
    // bytes short for 2.
    const usize pages = (end - available + 65535) / 65536;
    if (__builtin_wasm_memory_grow(0, pages) == static_cast<usize>(-1)) {
      fail(kAllocationTooLarge, __LINE__);
      return nullptr;
    }
  }
  g_heapTop = end;
  return reinterpret_cast<void*>(start);
#else
  const usize start = (g_heapTop + 15) & ~usize{15};
  if (start + bytes > sizeof(g_arena)) {
    fail(kAllocationTooLarge, __LINE__);
    return nullptr;
  }
  g_heapTop = start + bytes;
  return g_arena + start;
#endif
}

template <typename T>
T* allocateArray(usize count) {
  return static_cast<T*>(allocate(count * sizeof(T)));
}

// --- Trigonometry (double precision; results are rounded to float by the callers) -------------

double roundHalfAway(double x) {
  // The cast cuts toward zero, so half is added away from zero first: -2.5 becomes -3.0 and then
  // -3, while 2.4 becomes 2.9 and then 2.
  return static_cast<double>(static_cast<long long>(x >= 0 ? x + 0.5 : x - 0.5));
}

// sin and cos of r with |r| <= pi/4 by their Taylor series (error below 1e-16).
double sinSeries(double r) {
  const double r2 = r * r;
  // Nested form of the series: each divisor is the product of the next two factorial factors (6 =
  // 2 * 3, 20 = 4 * 5), up to the r^15 term.
  return r * (1 - r2 / 6 * (1 - r2 / 20 * (1 - r2 / 42 * (1 - r2 / 72 * (1 - r2 / 110 * (1 - r2 / 156 * (1 - r2 / 210)))))));
}

double cosSeries(double r) {
  const double r2 = r * r;
  return 1 - r2 / 2 * (1 - r2 / 12 * (1 - r2 / 30 * (1 - r2 / 56 * (1 - r2 / 90 * (1 - r2 / 132 * (1 - r2 / 182 * (1 - r2 / 240)))))));
}

// x = k * pi/2 + r, |r| <= pi/4 (Cody-Waite; exact enough for the angles used here, |x| < 1e6).
void sinCos(double x, double& s, double& c) {
  // NaN has to leave here, because converting it to an integer below is undefined.
  if (x != x) {
    s = c = x;
    return;
  }
  // pi/2 is split in two: the high part has few enough significant bits that k times it is exact
  // for moderate k, and the low part then removes the rest.
  constexpr double kPio2Hi = 1.57079632673412561417e+00;
  constexpr double kPio2Lo = 6.07710050650619224932e-11;
  const double k = roundHalfAway(x * (2 / kPi));
  const double r = (x - k * kPio2Hi) - k * kPio2Lo;
  const double sr = sinSeries(r);
  const double cr = cosSeries(r);
  // The quadrant is k modulo 4, and & 3 gives it for negative k too (-1 becomes 3). For x = 3, k
  // is 2 and r is about -0.1416, so s = -sin(r), about 0.1411.
  switch (static_cast<long long>(k) & 3) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    case 2: s = -sr; c = -cr; break;
    default: s = -cr; c = sr; break;
  }
}

double cosine(double x) {
  double s, c;
  sinCos(x, s, c);
  return c;
}

// atan of 0 <= x <= 1: shifted by pi/6 down to |x| <= tan(pi/12), then its series.
double atanUnit(double x) {
  constexpr double kSqrt3 = 1.73205080756887729353;
  constexpr double kTanPi12 = 0.26794919243112270647;
  double offset = 0;
  if (x > kTanPi12) {
    // Tangent subtraction formula for atan(x) - pi/6. At x = 1 it gives 0.732 / 2.732, about
    // 0.268, which is the limit tan(pi/12), and pi/6 + pi/12 is the expected pi/4.
    x = (x * kSqrt3 - 1) / (kSqrt3 + x);
    offset = kPi / 6;
  }
  const double x2 = x * x;
  double sum = 0;
  // Horner's rule from the highest term down. With |x| at most 0.268 the first omitted term,
  // x^25/25, is about 2e-16.
  for (int k = 23; k >= 1; k -= 2) sum = 1.0 / k - x2 * sum;
  return offset + x * sum;
}

// atan2 with the sign conventions of IEEE 754 (and of Math.atan2).
double arcTan2(double y, double x) {
  if (x != x || y != y) return x + y;
  // The sign bit is read instead of comparing with 0, because -0 must count as negative: y = -0
  // with x = -1 has to give -pi, not pi.
  const bool yNegative = __builtin_signbit(y);
  const bool xNegative = __builtin_signbit(x);
  const double ay = yNegative ? -y : y;
  const double ax = xNegative ? -x : x;
  double angle;
  if (ay == 0 && ax == 0) {
    angle = xNegative ? kPi : 0;
  } else if (ay <= ax) {
    // The smaller magnitude is divided by the larger because atanUnit takes only 0 to 1.
    angle = atanUnit(ay / ax);
    if (xNegative) angle = kPi - angle;
  } else {
    angle = kPi / 2 - atanUnit(ax / ay);
    if (xNegative) angle = kPi - angle;
  }
  return yNegative ? -angle : angle;
}

// --- Plans: the tables of one size, made once and reused --------------------------------------

struct Plan {
  u32 n = 0;
  u32* reverse = nullptr;
  // Twiddles of every butterfly span, contiguous per span: span 2h starts at h - 1.
  float* twiddleRe = nullptr;
  // For n = 8 the spans of 2, 4 and 8 hold 1, 2 and 4 entries from offsets 0, 1 and 3, so n - 1 of
  // the n slots are used.
  float* twiddleIm = nullptr;
  float* scratchRe = nullptr;
  float* scratchIm = nullptr;
  // Holds the forward transform of vx_fft_reduce_frame. It is separate from scratch because
  // rebuilding the spectrum reads one pair while filling the other.
  float* workRe = nullptr;
  float* workIm = nullptr;
};

// Indexed by log2 of the size, so 2^31 takes the last slot. A plan stays built, and going back to
// an earlier size allocates nothing.
Plan g_plans[32];
Plan* g_current = nullptr;
double* g_windows[32] = {};

u32 log2Of(u32 n) {
  u32 bits = 0;
  while ((u32{1} << bits) < n) ++bits;
  return bits;
}

// n & (n - 1) clears the lowest set bit, leaving 0 for 8 but 8 for 12. Zero would pass that test,
// so it is excluded separately.
bool isPowerOfTwo(usize n) { return n > 0 && (n & (n - 1)) == 0; }

bool buildPlan(Plan& plan, u32 n, u32 bits) {
  plan.reverse = allocateArray<u32>(n);
  plan.twiddleRe = allocateArray<float>(n);
  plan.twiddleIm = allocateArray<float>(n);
  plan.scratchRe = allocateArray<float>(n);
  plan.scratchIm = allocateArray<float>(n);
  plan.workRe = allocateArray<float>(n);
  plan.workIm = allocateArray<float>(n);
  if (!plan.reverse || !plan.twiddleRe || !plan.twiddleIm || !plan.scratchRe || !plan.scratchIm || !plan.workRe || !plan.workIm) {
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    u32 r = 0;
    // Bit b moves to bits - 1 - b: with n = 8, index 3 (011) maps to 6 (110).
    for (u32 b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    plan.reverse[i] = r;
  }
  for (u32 half = 1; half < n; half <<= 1) {
    const u32 step = n / (half * 2);
    for (u32 j = 0; j < half; ++j) {
      double s, c;
      // Each angle is computed directly, so rounding errors do not build up along the table. For n
      // = 8, half = 2 and j = 1, step is 2 and the angle -pi/2 gives -i at index 2.
      sinCos(static_cast<double>(j * step) * (-2 * kPi) / n, s, c);
      plan.twiddleRe[half - 1 + j] = static_cast<float>(c);
      plan.twiddleIm[half - 1 + j] = static_cast<float>(s);
    }
  }
  // Set only after the tables are complete, because vx_fft_init takes a nonzero n to mean the plan
  // can be used.
  plan.n = n;
  return true;
}

inline f4 load4(const float* p) {
  f4 v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

inline void store4(float* p, f4 v) { __builtin_memcpy(p, &v, sizeof(v)); }

// The butterflies over bit-reversed data, in place. The first two spans, whose twiddles are 1 and
// -i, are done together without multiplications.
void butterflies(const Plan& plan, float* re, float* im) {
  const u32 n = plan.n;
  // A size of 2 needs its own butterfly, since the pass below takes groups of 4. For n = 1 no loop
  // runs: one value is its own transform.
  if (n == 2) {
    const float r0 = re[0], i0 = im[0];
    re[0] = r0 + re[1];
    im[0] = i0 + im[1];
    re[1] = r0 - re[1];
    im[1] = i0 - im[1];
    return;
  }
  for (u32 b = 0; b + 3 < n; b += 4) {
    const float a0r = re[b] + re[b + 1], a0i = im[b] + im[b + 1];
    const float a1r = re[b] - re[b + 1], a1i = im[b] - im[b + 1];
    const float b0r = re[b + 2] + re[b + 3], b0i = im[b + 2] + im[b + 3];
    const float b1r = re[b + 2] - re[b + 3], b1i = im[b + 2] - im[b + 3];
    re[b] = a0r + b0r;
    im[b] = a0i + b0i;
    re[b + 2] = a0r - b0r;
    im[b + 2] = a0i - b0i;
    // b1 times -i is (b1i, -b1r).
    re[b + 1] = a1r + b1i;
    im[b + 1] = a1i - b1r;
    re[b + 3] = a1r - b1i;
    im[b + 3] = a1i + b1r;
  }
  for (u32 half = 4; half < n; half <<= 1) {
    const float* wr = plan.twiddleRe + half - 1;
    const float* wi = plan.twiddleIm + half - 1;
    for (u32 block = 0; block < n; block += half * 2) {
      float* fr = re + block;
      float* fi = im + block;
      float* pr = fr + half;
      float* pi = fi + half;
      u32 j = 0;
#if defined(__wasm_simd128__) || !defined(__wasm__)
      // Four butterflies at a time where the target has 128-bit vectors.
      if (half >= 4) {
        // half is a power of two of at least 4, so this consumes the block exactly and leaves the
        // scalar loop nothing.
        for (; j < half; j += 4) {
          const f4 cr = load4(wr + j), ci = load4(wi + j);
          const f4 xr = load4(pr + j), xi = load4(pi + j);
          const f4 tr = xr * cr - xi * ci;
          const f4 ti = xr * ci + xi * cr;
          const f4 ar = load4(fr + j), ai = load4(fi + j);
          store4(pr + j, ar - tr);
          store4(pi + j, ai - ti);
          store4(fr + j, ar + tr);
          store4(fi + j, ai + ti);
        }
      }
#endif
      for (; j < half; ++j) {
        const float tr = pr[j] * wr[j] - pi[j] * wi[j];
        const float ti = pr[j] * wi[j] + pi[j] * wr[j];
        pr[j] = fr[j] - tr;
        pi[j] = fi[j] - ti;
        fr[j] += tr;
        fi[j] += ti;
      }
    }
  }
}

float* dataOf(ArrayHeader* h) { return reinterpret_cast<float*>(h->dataStart); }
usize floatsIn(const ArrayHeader* h) { return h->byteLength / sizeof(float); }

bool present(const ArrayHeader* a, const ArrayHeader* b, const ArrayHeader* c, const ArrayHeader* d = nullptr,
             bool checkD = false) {
  if (!a || !b || !c || (checkD && !d)) {
    fail(kUnexpectedNull, __LINE__);
    return false;
  }
  return true;
}

bool holds(const ArrayHeader* h, usize count) {
  if (floatsIn(h) < count) {
    fail(kInvalidLength, __LINE__);
    return false;
  }
  return true;
}

ArrayHeader* allocateHandle(u32 length, usize elementSize) {
  if (length > kMaxLength) {
    fail(kInvalidLength, __LINE__);
    return nullptr;
  }
  auto* header = allocateArray<ArrayHeader>(1);
  if (!header) return nullptr;
  void* data = allocate(static_cast<usize>(length) * elementSize);
  if (!data) return nullptr;
  header->reserved = 0;
  header->dataStart = reinterpret_cast<usize>(data);
  header->byteLength = static_cast<usize>(length) * elementSize;
  return header;
}

}  // namespace

const char16_t* lastAbortMessage() { return g_lastAbort; }

}  // namespace vx_fft

using namespace vx_fft;

void vx_fft_init(u32 n) {
  // A rejected size or a failed build returns before g_current changes, so the previous size stays
  // in force.
  if (!isPowerOfTwo(n)) return;
  const u32 bits = log2Of(n);
  Plan& plan = g_plans[bits];
  if (plan.n == 0 && !buildPlan(plan, n, bits)) return;
  g_current = &plan;
}

u32 vx_fft_get_size() { return g_current ? g_current->n : 0; }

// Missing input samples count as zero and those past n are not read. The input must not overlap
// real or imag, which are written while it is still being read.
void vx_fft_forward(ArrayHeader* input, ArrayHeader* real, ArrayHeader* imag) {
  if (!g_current || !present(input, real, imag)) return;
  const Plan& plan = *g_current;
  const u32 n = plan.n;
  if (!holds(real, n) || !holds(imag, n)) return;
  const float* in = dataOf(input);
  const usize available = floatsIn(input);
  float* re = dataOf(real);
  float* im = dataOf(imag);
  for (u32 i = 0; i < n; ++i) {
    re[plan.reverse[i]] = i < available ? in[i] : 0.0f;
    im[i] = 0.0f;
  }
  butterflies(plan, re, im);
}

// Uses the forward butterflies by way of inverse(X) = conj(forward(conj(X))) / n. Only the real
// part is returned, so the last conjugation is not needed. The output is written after both inputs
// have been read and may share their memory.
void vx_fft_inverse(ArrayHeader* real, ArrayHeader* imag, ArrayHeader* output) {
  if (!g_current || !present(real, imag, output)) return;
  const Plan& plan = *g_current;
  const u32 n = plan.n;
  if (!holds(output, n)) return;
  const float* re = dataOf(real);
  const float* im = dataOf(imag);
  const usize reCount = floatsIn(real), imCount = floatsIn(imag);
  for (u32 i = 0; i < n; ++i) {
    plan.scratchRe[plan.reverse[i]] = i < reCount ? re[i] : 0.0f;
    plan.scratchIm[plan.reverse[i]] = i < imCount ? -im[i] : 0.0f;
  }
  butterflies(plan, plan.scratchRe, plan.scratchIm);
  const float scale = 1.0f / static_cast<float>(n);
  float* out = dataOf(output);
  for (u32 i = 0; i < n; ++i) out[i] = plan.scratchRe[i] * scale;
}

void vx_fft_get_magnitude(ArrayHeader* real, ArrayHeader* imag, ArrayHeader* out) {
  if (!g_current || !present(real, imag, out)) return;
  const u32 bins = g_current->n / 2;
  if (!holds(real, bins) || !holds(imag, bins) || !holds(out, bins)) return;
  const float *re = dataOf(real), *im = dataOf(imag);
  float* m = dataOf(out);
  for (u32 i = 0; i < bins; ++i) m[i] = __builtin_sqrtf(re[i] * re[i] + im[i] * im[i]);
}

void vx_fft_get_magnitude_and_phase(ArrayHeader* real, ArrayHeader* imag, ArrayHeader* magnitudes, ArrayHeader* phases) {
  if (!g_current || !present(real, imag, magnitudes, phases, true)) return;
  const u32 bins = g_current->n / 2;
  if (!holds(real, bins) || !holds(imag, bins) || !holds(magnitudes, bins) || !holds(phases, bins)) return;
  const float *re = dataOf(real), *im = dataOf(imag);
  float *m = dataOf(magnitudes), *p = dataOf(phases);
  for (u32 i = 0; i < bins; ++i) {
    m[i] = __builtin_sqrtf(re[i] * re[i] + im[i] * im[i]);
    p[i] = static_cast<float>(arcTan2(im[i], re[i]));
  }
}

void vx_fft_from_magnitude_and_phase(ArrayHeader* magnitudes, ArrayHeader* phases, ArrayHeader* real, ArrayHeader* imag) {
  if (!g_current || !present(magnitudes, phases, real, imag, true)) return;
  const u32 n = g_current->n;
  if (!holds(real, n) || !holds(imag, n)) return;
  const float *m = dataOf(magnitudes), *p = dataOf(phases);
  const usize count = floatsIn(magnitudes), phaseCount = floatsIn(phases);
  float *re = dataOf(real), *im = dataOf(imag);
  // Cleared first because only bins with a magnitude, and their mirrors, are written below; given
  // n/2 magnitudes, bin n/2 stays 0. The inputs must therefore not share memory with real or imag.
  for (u32 i = 0; i < n; ++i) re[i] = im[i] = 0.0f;
  for (usize i = 0; i < count && i < n; ++i) {
    double s, c;
    sinCos(i < phaseCount ? p[i] : 0.0, s, c);
    re[i] = static_cast<float>(m[i] * c);
    im[i] = static_cast<float>(m[i] * s);
    // A real signal's spectrum has bin n - i as the conjugate of bin i. Bin 0 has no partner, and
    // n - 0 would index past the required n elements.
    if (i >= 1) {
      re[n - i] = re[i];
      im[n - i] = -im[i];
    }
  }
}

namespace {

// Symmetric form, dividing by length - 1 so that both ends reach 0: length 5 gives 0, 0.5, 1, 0.5,
// 0.
double hann(usize i, usize length) {
  return 0.5 * (1 - cosine(2 * kPi * static_cast<double>(i) / static_cast<double>(length - 1)));
}

// The kept window of a power-of-two length (the frame sizes), or null for other lengths.
const double* keptWindow(usize length) {
  if (!isPowerOfTwo(length) || length < 2 || length > (usize{1} << 24)) return nullptr;
  const u32 bits = log2Of(static_cast<u32>(length));
  // Computed on first use and kept by log2 of the length. If allocation fails the slot stays null,
  // so a later call tries again.
  if (!g_windows[bits]) {
    double* w = allocateArray<double>(length);
    if (!w) return nullptr;
    for (usize i = 0; i < length; ++i) w[i] = hann(i, length);
    g_windows[bits] = w;
  }
  return g_windows[bits];
}

}  // namespace

// Needs no vx_fft_init, as the length comes from the input. Lengths without a kept table evaluate
// the formula per sample. Input and output may be the same array.
void vx_fft_apply_hann_window(ArrayHeader* input, ArrayHeader* output) {
  if (!input || !output) {
    fail(kUnexpectedNull, __LINE__);
    return;
  }
  const usize length = floatsIn(input);
  if (!holds(output, length)) return;
  const float* in = dataOf(input);
  float* out = dataOf(output);
  const double* window = keptWindow(length);
  for (usize i = 0; i < length; ++i) {
    out[i] = static_cast<float>(static_cast<double>(in[i]) * (window ? window[i] : hann(i, length)));
  }
}

void vx_fft_reduce_frame(ArrayHeader* frame, ArrayHeader* subtract, ArrayHeader* floor, float smoothing, ArrayHeader* output) {
  if (!g_current || !present(frame, subtract, floor, output, true)) return;
  const Plan& plan = *g_current;
  const u32 n = plan.n;
  const u32 half = n / 2;
  if (n < 2 || !holds(frame, n) || !holds(subtract, half) || !holds(floor, half) || !holds(output, n)) return;
  const double* window = keptWindow(n);
  if (!window) return;
  const float* in = dataOf(frame);
  float* re = plan.workRe;
  float* im = plan.workIm;
  for (u32 i = 0; i < n; ++i) {
    re[plan.reverse[i]] = static_cast<float>(static_cast<double>(in[i]) * window[i]);
    im[i] = 0.0f;
  }
  butterflies(plan, re, im);
  const float* sub = dataOf(subtract);
  const float* low = dataOf(floor);
  const float keep = 1.0f - smoothing;
  for (u32 r = 0; r < half; ++r) {
    const float m = __builtin_sqrtf(re[r] * re[r] + im[r] * im[r]);
    // With m = 5, subtract 2, floor 1 and smoothing 0.25: cleaned is 3, then 3 * 0.75 + 5 * 0.25 =
    // 3.5, and the gain g is 0.7.
    float cleaned = m - sub[r];
    if (cleaned < low[r]) cleaned = low[r];
    cleaned = cleaned * keep + m * smoothing;
    if (m > 0.0f) {
      // Scaling both parts by one real gain changes the magnitude and keeps the phase without an
      // arctangent.
      const float g = cleaned / m;
      re[r] *= g;
      im[r] *= g;
    } else {
      re[r] = cleaned;  // the phase of an empty bin is 0
      im[r] = 0.0f;
    }
  }
  // The conjugate-symmetric spectrum, conjugated again for the inverse: bin i and n - i.
  for (u32 i = 0; i < n; ++i) {
    float r, q;
    // For n = 8, indices 0 to 3 copy bins 0 to 3, index 4 is zero, and 5, 6, 7 take the conjugates
    // of bins 3, 2, 1.
    if (i < half) {
      r = re[i];
      q = im[i];
    } else if (i == half) {
      r = q = 0.0f;
    } else {
      r = re[n - i];
      q = -im[n - i];
    }
    plan.scratchRe[plan.reverse[i]] = r;
    plan.scratchIm[plan.reverse[i]] = -q;
  }
  butterflies(plan, plan.scratchRe, plan.scratchIm);
  const float scale = 1.0f / static_cast<float>(n);
  float* out = dataOf(output);
  // The second windowing brings the frame's edges to zero again, so with a gain of 1 throughout
  // the result is close to the input times the window squared.
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(plan.scratchRe[i] * scale) * window[i]);
}

ArrayHeader* vx_fft_allocate_f32(u32 length) { return allocateHandle(length, sizeof(float)); }

ArrayHeader* vx_fft_allocate_u32(u32 length) { return allocateHandle(length, sizeof(u32)); }
