// Whether the test runs under ThreadSanitizer (whose shadow call stack holds 64K frames, about
// 16,000 nested queries) or under any sanitizer (ten times slower or more, and hungrier): tests
// scale their largest inputs down.
#pragma once

namespace quilm::test_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = kThreadSanitizer;
#endif
#else
inline constexpr bool kSanitized = kThreadSanitizer;
#endif

}  // namespace quilm::test_support
