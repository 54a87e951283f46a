/*
 * Creates and frees the libcurl easy and multi handles behind the owner classes. Each create()
 * runs the one-time global init first. Each reset() nulls the pointer as it frees it, so a later
 * destructor frees nothing twice.
 */
#include "platform/http/curl_handle.hpp"

#include <mutex>

namespace veltra::http {

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<CurlEasy> CurlEasy::create() {
    ensure_curl_global();
    CURL* h = curl_easy_init();
    if (!h) return fail("could not create an HTTP handle");
    return CurlEasy(h);
}

void CurlEasy::reset() {
    if (h_) curl_easy_cleanup(std::exchange(h_, nullptr));
}

Result<CurlMulti> CurlMulti::create() {
    ensure_curl_global();
    CURLM* h = curl_multi_init();
    if (!h) return fail("could not create an HTTP transfer handle");
    return CurlMulti(h);
}

void CurlMulti::reset() {
    if (h_) curl_multi_cleanup(std::exchange(h_, nullptr));
}

}  // namespace veltra::http
