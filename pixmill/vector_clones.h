// Loops over samples built twice on x86-64, for AVX2 and for the baseline
// instruction set, the one to run chosen when the program is loaded: twice
// the samples per instruction where the processor has AVX2, and the same
// integer results either way. What the function calls is inlined into it
// (GCC is told so; clang inlines it by itself), so that its loops are built
// for its instruction set too.
#pragma once

// ThreadSanitizer's runtime is not ready when the loader picks a clone:
// its builds take the baseline loops.
#if defined(__SANITIZE_THREAD__)
#define PIXMILL_NO_VECTOR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIXMILL_NO_VECTOR_CLONES
#endif
#endif

#if defined(__x86_64__) && defined(__clang__) && !defined(PIXMILL_NO_VECTOR_CLONES)
#define PIXMILL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(PIXMILL_NO_VECTOR_CLONES)
#define PIXMILL_VECTOR_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define PIXMILL_VECTOR_CLONES
#endif
