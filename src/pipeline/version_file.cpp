// The version file: fetched once at start-up for the update notice and once for the About window.
// A failed check is meant to be invisible, to the user and to the log alike; only a reply cut
// off at its limit leaves a debug record, for whoever looks into a site that sends without end.
#include <fmt/format.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "pipeline/version_file.hpp"
#include "platform/http/http_client.hpp"
#include "platform/runtime/log.hpp"

namespace veltra {

namespace {

constexpr std::string_view kVersionFileUrl = VELTRA_SITE_URL "/static/version.toml";

std::string_view type_name(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// The value of `key` when it is present: a string, or an error naming the type it has instead.
Result<std::optional<std::string>> string_field(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (!node) return std::optional<std::string>{};
    if (const auto* s = node->as_string()) return std::optional<std::string>(s->get());
    return fail(
        fmt::format("invalid type: {}, expected a string for key `{}`", type_name(node->type()), key));
}

}  // namespace

Result<VersionInfo> read_version_file(std::string_view text) {
    toml::table table;
    try {
        table = toml::parse(text, std::string_view("version.toml"));
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        return fail(
            fmt::format("TOML parse error at line {}, column {}: {}", at.line, at.column, e.description()));
    }
    auto current = string_field(table, "current");
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return fail("missing field `current`");
    auto msg = string_field(table, "msg");
    if (!msg) return std::unexpected(std::move(msg.error()));
    return VersionInfo{std::move(**current), std::move(*msg)};
}

VersionSource default_version_source() {
    VersionSource source{std::string(kVersionFileUrl), std::nullopt};
#ifdef VELTRA_TEST_HOOKS
    // The GUI journeys point the real program at the fake server on 127.0.0.1, whose certificates
    // come from its own CA. Release builds are made without VELTRA_TEST_HOOKS and never read these.
    if (const char* url = std::getenv("VELTRA_TEST_VERSION_URL"); url && *url) source.url = url;
    if (const char* ca = std::getenv("VELTRA_TEST_VERSION_CA"); ca && *ca) {
        std::ifstream in(ca, std::ios::binary);
        std::ostringstream pem;
        pem << in.rdbuf();
        source.ca_pem = pem.str();
    }
#endif
    return source;
}

Result<VersionInfo> fetch_version_file(const VersionSource& source, const std::function<void()>& on_body,
                                       std::stop_token stop) {
    http::Request request;
    request.url = source.url;
    request.tls.ca_pem = source.ca_pem;
    // The status is not looked at: whatever page answers is read as the version file. No time-out:
    // a site that never answers leaves the slot pending until the shutdown, whose stop ends the wait;
    // one that never stops sending is cut off at the limit.
    request.max_body_bytes = kMaxVersionFileBytes;
    auto reply = http::get_text(request, std::move(stop));
    if (!reply) {
        if (http::over_body_limit(reply.error()))
            VLOG_DEBUG("veltra::kube_svc", "The version file was not read: {}", reply.error().full());
        return std::unexpected(std::move(reply.error()));
    }
    if (on_body) on_body();
    return read_version_file(reply->text);
}

}  // namespace veltra
