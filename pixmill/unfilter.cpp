#include "unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixmill {

namespace {

enum Filter : uint8_t { none, sub, up, average, paeth };

uint8_t paeth_predictor(unsigned a, unsigned b, unsigned c) {
  // a left, b above, c above left; the nearest of the three to a + b − c,
  // a first and b second on ties.
  const int p = static_cast<int>(b) - static_cast<int>(c), q = static_cast<int>(a) - static_cast<int>(c);
  const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Up has no dependency along the row: a plain loop the compiler vectorises.
void unfilter_up(uint8_t* row, const uint8_t* previous, size_t n) {
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
}

// One-byte pixels: each byte depends on the one before it, so the loops
// keep the left byte in a register and do the least work per byte.
void unfilter_sub_1(uint8_t* row, size_t n) {
  unsigned left = 0;
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(left = (row[i] + left) & 0xFF);
}

void unfilter_average_1(uint8_t* row, const uint8_t* previous, size_t n) {
  unsigned left = 0;
  for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(left = (row[i] + ((left + previous[i]) >> 1)) & 0xFF);
}

// Two rows of Average one after the other, byte by byte side by side: the
// second row's byte needs the first's just made, so the two serial chains
// overlap instead of following each other.
void unfilter_average_1_pair(uint8_t* first, uint8_t* second, const uint8_t* previous, size_t n) {
  unsigned left = 0, second_left = 0;
  for (size_t i = 0; i < n; ++i) {
    left = (first[i] + ((left + previous[i]) >> 1)) & 0xFF;
    second_left = (second[i] + ((second_left + left) >> 1)) & 0xFF;
    first[i] = static_cast<uint8_t>(left);
    second[i] = static_cast<uint8_t>(second_left);
  }
}

void unfilter_paeth_1(uint8_t* row, const uint8_t* previous, size_t n) {
  // With d = a − c and p = b − c the choice depends on d alone once p is
  // known: a when |p| <= |d| and |p| <= |d + p|, else b when |d| <= |d + p|,
  // else c; branch-free, so only the left byte's chain is serial.
  int a = 0, c = 0;
  for (size_t i = 0; i < n; ++i) {
    const int b = previous[i];
    const int p = b - c, d = a - c;
    const int pa = std::abs(p), pb = std::abs(d), pc = std::abs(d + p);
    int predicted = pb <= pc ? b : c;
    predicted = pa <= pb && pa <= pc ? a : predicted;
    a = (row[i] + predicted) & 0xFF;
    row[i] = static_cast<uint8_t>(a);
    c = b;
  }
}

// Any pixel size, byte by byte.
void unfilter_sub_any(uint8_t* row, size_t n, size_t bpp) {
  for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void unfilter_average_any(uint8_t* row, const uint8_t* previous, size_t n, size_t bpp) {
  for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
  for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
}

void unfilter_paeth_any(uint8_t* row, const uint8_t* previous, size_t n, size_t bpp) {
  for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
  for (size_t i = bpp; i < n; ++i) {
    row[i] = static_cast<uint8_t>(row[i] + paeth_predictor(row[i - bpp], previous[i], previous[i - bpp]));
  }
}

#if defined(__SSE2__)

// Pixels of 3, 4, 6 and 8 bytes: one vector operation per pixel, with the
// pixel's bytes loaded and stored exactly (no byte outside the row or of
// the next pixel is touched).
template <size_t bpp>
__m128i load_pixel(const uint8_t* p) {
  if constexpr (bpp == 3) {
    return _mm_cvtsi32_si128(static_cast<int>(p[0] | (unsigned{p[1]} << 8) | (unsigned{p[2]} << 16)));
  } else if constexpr (bpp == 4) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  } else if constexpr (bpp == 6) {
    uint32_t low = 0;
    std::memcpy(&low, p, 4);
    const uint64_t v = low | (uint64_t{p[4]} << 32) | (uint64_t{p[5]} << 40);
    return _mm_cvtsi64_si128(static_cast<long long>(v));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

// Stores through general registers in pieces of 4, 2 and 1 bytes: a store
// of odd size through memory would stall the next load of it.
template <size_t bpp>
void store_pixel(uint8_t* p, __m128i v) {
  if constexpr (bpp == 3 || bpp == 4) {
    const auto bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if constexpr (bpp == 4) {
      std::memcpy(p, &bits, 4);
    } else {
      const auto low = static_cast<uint16_t>(bits);
      std::memcpy(p, &low, 2);
      p[2] = static_cast<uint8_t>(bits >> 16);
    }
  } else if constexpr (bpp == 6) {
    const auto bits = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    const auto low = static_cast<uint32_t>(bits);
    const auto high = static_cast<uint16_t>(bits >> 32);
    std::memcpy(p, &low, 4);
    std::memcpy(p + 4, &high, 2);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

template <size_t bpp>
void unfilter_sub_simd(uint8_t* row, size_t n) {
  __m128i left = _mm_setzero_si128();
  for (size_t i = 0; i + bpp <= n; i += bpp) {
    left = _mm_add_epi8(load_pixel<bpp>(row + i), left);
    store_pixel<bpp>(row + i, left);
  }
}

template <size_t bpp>
void unfilter_average_simd(uint8_t* row, const uint8_t* previous, size_t n) {
  // (a + b) >> 1 is the rounded-up mean less the carry of the odd sum.
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (size_t i = 0; i + bpp <= n; i += bpp) {
    const __m128i above = load_pixel<bpp>(previous + i);
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), one));
    left = _mm_add_epi8(load_pixel<bpp>(row + i), mean);
    store_pixel<bpp>(row + i, left);
  }
}

__m128i absolute_16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <size_t bpp>
void unfilter_paeth_simd(uint8_t* row, const uint8_t* previous, size_t n) {
  // In 16-bit lanes: the predictor of paeth_predictor for every byte of
  // the pixel at once.
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i + bpp <= n; i += bpp) {
    const __m128i b = _mm_unpacklo_epi8(load_pixel<bpp>(previous + i), zero);
    const __m128i p = _mm_sub_epi16(b, c), d = _mm_sub_epi16(a, c);
    const __m128i pa = absolute_16(p), pb = absolute_16(d), pc = absolute_16(_mm_add_epi16(p, d));
    // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
    const __m128i take_b = _mm_cmpgt_epi16(pb, pc);  // pb > pc: c, not b
    __m128i predicted = select(take_b, c, b);
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    predicted = select(not_a, predicted, a);
    const __m128i filtered = _mm_unpacklo_epi8(load_pixel<bpp>(row + i), zero);
    a = _mm_and_si128(_mm_add_epi16(filtered, predicted), _mm_set1_epi16(0xFF));
    store_pixel<bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

template <size_t bpp>
void unfilter_wide(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t n) {
  switch (filter) {
    case sub:
      unfilter_sub_simd<bpp>(row, n);
      break;
    case average:
      unfilter_average_simd<bpp>(row, previous, n);
      break;
    default:
      unfilter_paeth_simd<bpp>(row, previous, n);
      break;
  }
}

#endif

}  // namespace

bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes, size_t pixel_bytes) {
  switch (filter) {
    case none:
      return true;
    case up:
      unfilter_up(row, previous, row_bytes);
      return true;
    case sub:
    case average:
    case paeth:
      break;
    default:
      return false;
  }
  if (pixel_bytes == 1) {
    if (filter == sub) unfilter_sub_1(row, row_bytes);
    if (filter == average) unfilter_average_1(row, previous, row_bytes);
    if (filter == paeth) unfilter_paeth_1(row, previous, row_bytes);
    return true;
  }
#if defined(__SSE2__)
  switch (pixel_bytes) {
    case 3:
      unfilter_wide<3>(filter, row, previous, row_bytes);
      return true;
    case 4:
      unfilter_wide<4>(filter, row, previous, row_bytes);
      return true;
    case 6:
      unfilter_wide<6>(filter, row, previous, row_bytes);
      return true;
    case 8:
      unfilter_wide<8>(filter, row, previous, row_bytes);
      return true;
    default:
      break;
  }
#endif
  if (filter == sub) unfilter_sub_any(row, row_bytes, pixel_bytes);
  if (filter == average) unfilter_average_any(row, previous, row_bytes, pixel_bytes);
  if (filter == paeth) unfilter_paeth_any(row, previous, row_bytes, pixel_bytes);
  return true;
}

bool unfilter_rows(uint8_t* rows, size_t stride, size_t count, const uint8_t* previous, size_t row_bytes,
                   size_t pixel_bytes) {
  for (size_t r = 0; r < count; ++r) {
    uint8_t* row = rows + r * stride;
    uint8_t* next = row + stride;
    if (pixel_bytes == 1 && r + 1 < count && row[0] == average && next[0] == average) {
      unfilter_average_1_pair(row + 1, next + 1, previous, row_bytes);
      previous = next + 1;
      ++r;
      continue;
    }
    if (!unfilter_row(row[0], row + 1, previous, row_bytes, pixel_bytes)) return false;
    previous = row + 1;
  }
  return true;
}

bool unfilter_row_reference(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes,
                            size_t pixel_bytes) {
  if (filter > paeth) return false;
  for (size_t i = 0; i < row_bytes; ++i) {
    const unsigned a = i >= pixel_bytes ? row[i - pixel_bytes] : 0, b = previous[i];
    const unsigned c = i >= pixel_bytes ? previous[i - pixel_bytes] : 0;
    unsigned predicted = 0;
    if (filter == sub) predicted = a;
    if (filter == up) predicted = b;
    if (filter == average) predicted = (a + b) >> 1;
    if (filter == paeth) predicted = paeth_predictor(a, b, c);
    row[i] = static_cast<uint8_t>(row[i] + predicted);
  }
  return true;
}

}  // namespace pixmill
