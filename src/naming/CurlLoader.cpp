// libcurl, opened on the first request instead of at start-up. The program is not linked against
// libcurl (it pulls in some forty libraries of its own); these definitions of the few libcurl
// functions the naming service client calls load libcurl.so.4 once and forward to it, so the client
// keeps calling libcurl exactly as it would when linked. Without libcurl every call fails the way
// libcurl reports failures (CURLE_FAILED_INIT, null handles).

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_global_cleanup) global_cleanup = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_escape) easy_escape = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    bool loaded = false;
};

const Curl& curl() {
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL); // never closed
        if (!lib) return;
        bool all = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            all = all && fn;
        };
        bind(c.global_init, "curl_global_init");
        bind(c.global_cleanup, "curl_global_cleanup");
        bind(c.easy_init, "curl_easy_init");
        bind(c.easy_cleanup, "curl_easy_cleanup");
        bind(c.easy_reset, "curl_easy_reset");
        bind(c.easy_perform, "curl_easy_perform");
        bind(c.easy_setopt, "curl_easy_setopt");
        bind(c.easy_getinfo, "curl_easy_getinfo");
        bind(c.easy_strerror, "curl_easy_strerror");
        bind(c.easy_escape, "curl_easy_escape");
        bind(c.free, "curl_free");
        bind(c.slist_append, "curl_slist_append");
        bind(c.slist_free_all, "curl_slist_free_all");
        bind(c.url, "curl_url");
        bind(c.url_cleanup, "curl_url_cleanup");
        bind(c.url_get, "curl_url_get");
        bind(c.url_set, "curl_url_set");
        c.loaded = all;
    });
    return c;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }
void curl_global_cleanup() {
    if (curl().loaded) curl().global_cleanup();
}
CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }
void curl_easy_cleanup(CURL* h) {
    if (h && curl().loaded) curl().easy_cleanup(h);
}
void curl_easy_reset(CURL* h) {
    if (h && curl().loaded) curl().easy_reset(h);
}
CURLcode curl_easy_perform(CURL* h) { return curl().loaded ? curl().easy_perform(h) : CURLE_FAILED_INIT; }

// The one variadic argument is passed on with the type its option number range gives it. The last
// named parameter is an enum, as libcurl declares it (and libcurl's own definition starts its list
// from it the same way); clang warns about that, GCC does not.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode rc;
    const int o = int(option);
    if (o < CURLOPTTYPE_OBJECTPOINT) rc = curl().easy_setopt(h, option, va_arg(ap, long));
    else if (o < CURLOPTTYPE_FUNCTIONPOINT) rc = curl().easy_setopt(h, option, va_arg(ap, void*));
    else if (o < CURLOPTTYPE_OFF_T) rc = curl().easy_setopt(h, option, va_arg(ap, void (*)()));
    else if (o < CURLOPTTYPE_BLOB) rc = curl().easy_setopt(h, option, va_arg(ap, curl_off_t));
    else rc = curl().easy_setopt(h, option, va_arg(ap, void*));
    va_end(ap);
    return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    const CURLcode rc = curl().easy_getinfo(h, info, va_arg(ap, void*)); // always a pointer to the result
    va_end(ap);
    return rc;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
    return curl().loaded ? curl().easy_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}
char* curl_easy_escape(CURL* h, const char* s, int length) { return curl().loaded ? curl().easy_escape(h, s, length) : nullptr; }
void curl_free(void* p) {
    if (p && curl().loaded) curl().free(p);
}
curl_slist* curl_slist_append(curl_slist* list, const char* s) { return curl().loaded ? curl().slist_append(list, s) : nullptr; }
void curl_slist_free_all(curl_slist* list) {
    if (list && curl().loaded) curl().slist_free_all(list);
}
CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }
void curl_url_cleanup(CURLU* u) {
    if (u && curl().loaded) curl().url_cleanup(u);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
    return curl().loaded ? curl().url_get(u, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}
CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
    return curl().loaded ? curl().url_set(u, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

} // extern "C"
