#pragma once
// Work handed to another thread through Qt (queued calls to the GUI thread, thread pools) crosses
// inside the Qt library, whose locks ThreadSanitizer cannot see. Under ThreadSanitizer these two
// calls mark the hand-over (release before posting, acquire first thing in the posted work) so the
// sanitizer knows the captured data was published; in every other build they are empty.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
namespace quorvel::handoff {
inline char token;
inline void release() { __tsan_release(&token); }
inline void acquire() { __tsan_acquire(&token); }
} // namespace quorvel::handoff
#else
namespace quorvel::handoff {
inline void release() {}
inline void acquire() {}
} // namespace quorvel::handoff
#endif
