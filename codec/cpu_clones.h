#ifndef VEXLOR_CODEC_CPU_CLONES_H_
#define VEXLOR_CODEC_CPU_CLONES_H_

// VEXLOR_CPU_CLONES marks a hot loop to be built twice, for any x86-64 and for x86-64-v3
// (shifts by any register, lzcnt, popcnt), the one the processor runs chosen when the program
// loads. Use it inside an attribute list: [[gnu::noinline, VEXLOR_CPU_CLONES]].
//
// One version only where the chooser cannot run or should not: other processors; ThreadSanitizer,
// whose runtime is not ready yet when the loader calls the chooser (the programs crash while
// loading); clang, which refuses target_clones on a noinline function (the libFuzzer builds);
// and builds made with VEXLOR_NO_CPU_CLONES, which run the any-x86-64 version on every machine
// so that the tests reach it too.
#if defined(__SANITIZE_THREAD__)
#define VEXLOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXLOR_THREAD_SANITIZER 1
#endif
#endif

#if defined(__x86_64__) && !defined(__clang__) && !defined(VEXLOR_THREAD_SANITIZER) && !defined(VEXLOR_NO_CPU_CLONES)
#define VEXLOR_CPU_CLONES gnu::target_clones("arch=x86-64-v3", "default")
#else
#define VEXLOR_CPU_CLONES
#endif

#endif  // VEXLOR_CODEC_CPU_CLONES_H_
