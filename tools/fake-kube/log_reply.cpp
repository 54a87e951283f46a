/*
 * Reads the pod log query parameters from an httplib request into a LogQuery and validates them,
 * returning the API server's error text for a 400 reply. Booleans are parsed first, then integers,
 * then sinceTime, and the cross-field and range checks come last, so a malformed value is reported
 * before any range error.
 */
#include "log_reply.hpp"

#include <fmt/format.h>

#include "fake_kube.hpp"
#include "replies.hpp"

namespace veltra::fake_kube {

std::expected<LogQuery, std::string> parse_log_query(const httplib::Request& req) {
    LogQuery q;
    q.container = req.get_param_value("container");
    // Absent flags keep their false default; a present one must parse, or the reply carries a
    // Go-style ParseBool message.
    for (auto [name, field] :
         {std::pair{"follow", &q.follow}, {"previous", &q.previous}, {"timestamps", &q.timestamps}}) {
        if (!req.has_param(name)) continue;
        std::string v = req.get_param_value(name);
        auto b = parse_bool(v);
        if (!b) return std::unexpected(fmt::format(R"(strconv.ParseBool: parsing "{}": invalid syntax)", v));
        *field = *b;
    }
    for (auto [name, field] : {std::pair{"sinceSeconds", &q.since_seconds},
                               {"tailLines", &q.tail_lines},
                               {"limitBytes", &q.limit_bytes}}) {
        if (!req.has_param(name)) continue;
        std::string v = req.get_param_value(name);
        auto i = parse_int(v);
        if (!i) return std::unexpected(fmt::format(R"(strconv.ParseInt: parsing "{}": invalid syntax)", v));
        *field = *i;
    }
    if (req.has_param("sinceTime")) {
        auto t = parse_rfc3339(req.get_param_value("sinceTime"));
        if (!t)
            return std::unexpected(
                fmt::format(R"(parsing time "{}" as RFC 3339 failed)", req.get_param_value("sinceTime")));
        // The API carries sinceTime with whole seconds only.
        q.since_time_ns = *t / kNs * kNs;
    }
    // sinceSeconds and sinceTime exclude each other.
    if (q.since_seconds && q.since_time_ns)
        return std::unexpected("at most one of `sinceTime` or `sinceSeconds` may be specified");
    // tailLines may be 0, but sinceSeconds and limitBytes must be at least 1.
    if (q.since_seconds && *q.since_seconds < 1)
        return std::unexpected(
            fmt::format("sinceSeconds: Invalid value: {}: must be greater than 0", *q.since_seconds));
    if (q.tail_lines && *q.tail_lines < 0)
        return std::unexpected(
            fmt::format("tailLines: Invalid value: {}: must be greater than or equal to 0", *q.tail_lines));
    if (q.limit_bytes && *q.limit_bytes < 1)
        return std::unexpected(
            fmt::format("limitBytes: Invalid value: {}: must be greater than 0", *q.limit_bytes));
    return q;
}

}  // namespace veltra::fake_kube
