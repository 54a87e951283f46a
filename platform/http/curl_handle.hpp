#pragma once
// Move-only owners of libcurl handles. Each transfer owns its easy handle and its multi handle,
// so nothing is shared between threads except through curl_multi_wakeup, which libcurl allows.

#include <curl/curl.h>

#include <utility>

#include "platform/text/error.hpp"

namespace veltra::http {

// libcurl's global set-up is not safe to race with the first easy handle; every owner below
// calls this first, and it does the work once.
void ensure_curl_global();

class CurlEasy {
  public:
    static Result<CurlEasy> create();

    CurlEasy(CurlEasy&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    CurlEasy& operator=(CurlEasy&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    ~CurlEasy() { reset(); }

    CURL* get() const { return h_; }

  private:
    explicit CurlEasy(CURL* h) : h_(h) {}
    void reset();
    CURL* h_ = nullptr;
};

class CurlMulti {
  public:
    static Result<CurlMulti> create();

    CurlMulti(CurlMulti&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    CurlMulti& operator=(CurlMulti&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;
    ~CurlMulti() { reset(); }

    CURLM* get() const { return h_; }

  private:
    explicit CurlMulti(CURLM* h) : h_(h) {}
    void reset();
    CURLM* h_ = nullptr;
};

// Owner of a curl_slist (request headers, connect-to entries).
class CurlList {
  public:
    CurlList() = default;
    CurlList(CurlList&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    CurlList& operator=(CurlList&& o) noexcept {
        if (this != &o) {
            curl_slist_free_all(l_);
            l_ = std::exchange(o.l_, nullptr);
        }
        return *this;
    }
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(l_); }

    // False when libcurl could not allocate the entry.
    bool append(const char* s) {
        curl_slist* n = curl_slist_append(l_, s);
        if (!n) return false;
        l_ = n;
        return true;
    }
    curl_slist* get() const { return l_; }

  private:
    curl_slist* l_ = nullptr;
};

}  // namespace veltra::http
