/*
 * Decodes Kubernetes API bodies with simdjson's DOM parser into plain records, copying every kept
 * field into std::string before returning. Each public entry point owns a parser and a padded copy
 * of the text for the length of the call only. A Decoder carries the kind being decoded for error
 * texts, and TRY_SET hands the first error straight back. List bodies go through parse_list, which
 * requires an items list and applies a per-item reader such as read_pod; parse_pod reads the root
 * object as the pod itself. parse_api_status stands apart: it builds no error text, and its small
 * *_ok checks only confirm the types of a Status in object or positional-array form, answering
 * nullopt on any mismatch.
 */
#include "platform/kube/kube_json.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <limits>

#include "platform/kube/encoding.hpp"

namespace veltra::kube {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// A member of obj; nullopt when absent or null (the API omits and nulls alike).
std::optional<element> member(const object& obj, std::string_view key) {
    element e;
    if (obj.at_key(key).get(e) != simdjson::SUCCESS || e.is_null()) return std::nullopt;
    return e;
}

// Holds the name of what is being decoded, so every error reads "could not decode the Pod: …". The
// optional readers give an empty optional for an absent or null member, and an error only when the
// member is present with the wrong type.
struct Decoder {
    std::string what;  // "PodList", "Pod", ...

    std::unexpected<Error> bad(std::string_view why) const {
        return fail(fmt::format("could not decode the {}: {}", what, why));
    }

    Result<std::optional<std::string>> opt_string(const object& obj, std::string_view key,
                                                  std::string_view where) const {
        auto e = member(obj, key);
        if (!e) return std::optional<std::string>();
        std::string_view s;
        // The message names the path: with where "metadata" and key "name" it reads "metadata.name
        // is not a string".
        if (e->get_string().get(s) != simdjson::SUCCESS)
            return bad(fmt::format("{}.{} is not a string", where, key));
        return std::optional<std::string>(std::string(s));
    }

    Result<std::optional<object>> opt_object(const object& obj, std::string_view key,
                                             std::string_view where) const {
        auto e = member(obj, key);
        if (!e) return std::optional<object>();
        object o;
        if (e->get_object().get(o) != simdjson::SUCCESS)
            return bad(fmt::format("{}.{} is not an object", where, key));
        return std::optional<object>(o);
    }
};

// Evaluates expr once. On failure it returns the error from the enclosing function, which must
// itself return a Result; otherwise it moves the value into lhs.
#define TRY_SET(lhs, expr)                                      \
    do {                                                        \
        auto _r = (expr);                                       \
        if (!_r) return std::unexpected(std::move(_r.error())); \
        lhs = std::move(*_r);                                   \
    } while (0)

// metadata.name, else metadata.generateName.
Result<std::string> object_name(const Decoder& d, const std::optional<object>& meta) {
    // No metadata at all gives an empty name rather than an error.
    if (!meta) return std::string();
    std::optional<std::string> name, generate;
    TRY_SET(name, d.opt_string(*meta, "name", "metadata"));
    // A present name wins even when it is empty: {"name":"","generateName":"web-"} yields "", and
    // generateName is then never type-checked.
    if (name) return *name;
    TRY_SET(generate, d.opt_string(*meta, "generateName", "metadata"));
    return generate.value_or(std::string());
}

Result<NamespaceItem> read_namespace(const Decoder& d, const object& item) {
    std::optional<object> meta;
    TRY_SET(meta, d.opt_object(item, "metadata", "item"));
    NamespaceItem ns;
    TRY_SET(ns.name, object_name(d, meta));
    return ns;
}

Result<PodItem> read_pod(const Decoder& d, const object& item) {
    PodItem pod;
    std::optional<object> meta, spec, status;
    TRY_SET(meta, d.opt_object(item, "metadata", "pod"));
    TRY_SET(pod.name, object_name(d, meta));
    if (meta) {
        std::optional<std::string> ns, created;
        TRY_SET(ns, d.opt_string(*meta, "namespace", "metadata"));
        pod.namespace_ = ns.value_or(std::string());
        TRY_SET(created, d.opt_string(*meta, "creationTimestamp", "metadata"));
        if (created) {
            // A timestamp that parse_rfc3339 rejects fails the whole pod rather than leaving
            // created_at unset.
            auto tp = parse_rfc3339(*created);
            if (!tp) return d.bad("metadata.creationTimestamp is not an RFC 3339 time");
            // Flooring to whole seconds drops any sub-second digits.
            pod.created_at = std::chrono::floor<std::chrono::seconds>(*tp);
        }
    }
    TRY_SET(spec, d.opt_object(item, "spec", "pod"));
    if (spec) {
        // has_spec depends only on spec being present, so a spec without containers gives has_spec
        // true with an empty container list.
        pod.has_spec = true;
        if (auto list = member(*spec, "containers")) {
            simdjson::dom::array arr;
            if (list->get_array().get(arr) != simdjson::SUCCESS)
                return d.bad("spec.containers is not a list");
            // Each container must be an object with a string name. One bad entry fails the pod,
            // and the names keep the list's order.
            for (element c : arr) {
                object co;
                if (c.get_object().get(co) != simdjson::SUCCESS)
                    return d.bad("spec.containers holds a non-object");
                std::optional<std::string> name;
                TRY_SET(name, d.opt_string(co, "name", "spec.containers[]"));
                if (!name) return d.bad("a container in spec.containers has no name");
                pod.containers.push_back(std::move(*name));
            }
        }
    }
    TRY_SET(status, d.opt_object(item, "status", "pod"));
    // A status without a phase, or with phase null, leaves phase as nullopt.
    if (status) TRY_SET(pod.phase, d.opt_string(*status, "phase", "status"));
    return pod;
}

// Parses into the parser's buffer; the element lives as long as the parser.
Result<element> parse_doc(simdjson::dom::parser& parser, const simdjson::padded_string& text,
                          const Decoder& d) {
    element doc;
    // Only simdjson's error text goes into the message, never the body.
    if (auto err = parser.parse(text).get(doc); err != simdjson::SUCCESS)
        return d.bad(simdjson::error_message(err));
    return doc;
}

// The body's top-level object; it points into `parser`, which must outlive it.
Result<object> parse_root(simdjson::dom::parser& parser, const simdjson::padded_string& text, Decoder& d) {
    element doc;
    TRY_SET(doc, parse_doc(parser, text, d));
    object root;
    // A body that parses but is an array, string or number is refused here.
    if (doc.get_object().get(root) != simdjson::SUCCESS) return d.bad("the body is not a JSON object");
    return root;
}

// The parser and the padded text are locals, so every element dies with this call. The readers
// copy what they keep into std::string, which is why the returned records stay valid.
template <class T, class ReadFn>
Result<std::vector<T>> parse_list(std::string_view json, std::string what, ReadFn read) {
    Decoder d{std::move(what)};
    simdjson::dom::parser parser;
    simdjson::padded_string text(json);
    object root;
    TRY_SET(root, parse_root(parser, text, d));
    auto items = member(root, "items");
    // "items": null counts as absent and fails too. An empty list yields an empty vector.
    if (!items) return d.bad("it has no items");
    simdjson::dom::array arr;
    if (items->get_array().get(arr) != simdjson::SUCCESS) return d.bad("items is not a list");
    std::vector<T> out;
    out.reserve(arr.size());
    for (element e : arr) {
        object item;
        if (e.get_object().get(item) != simdjson::SUCCESS) return d.bad("items holds a non-object");
        T value;
        // The first bad item fails the whole list; no partial result is returned.
        TRY_SET(value, read(d, item));
        out.push_back(std::move(value));
    }
    return out;
}

// Accepts null or a string. out may be null so that only the type is checked, and on null *out is
// left untouched.
bool optional_string_ok(element e, std::optional<std::string>* out) {
    if (e.is_null()) return true;
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return false;
    if (out) *out = std::string(s);
    return true;
}

// The "status" of a Status object names the outcome: "Success" or "Failure", nothing else.
bool optional_outcome_ok(element e, std::optional<std::string>* out) {
    // out must be non-null, because it is read back here. Any other string, such as "Pending",
    // fails the check.
    if (!optional_string_ok(e, out)) return false;
    return !*out || **out == "Success" || **out == "Failure";
}

// Only an unsigned integer up to 65535 passes: -1, 70000 and 404.0 all fail. Null leaves *out
// unchanged, which is 0 for a fresh ApiStatus.
bool optional_code_ok(element e, std::uint16_t* out) {
    if (e.is_null()) return true;
    std::uint64_t v = 0;
    if (e.get_uint64().get(v) != simdjson::SUCCESS || v > std::numeric_limits<std::uint16_t>::max())
        return false;
    *out = static_cast<std::uint16_t>(v);
    return true;
}

// Checks only that the value is null or an integer within int32, and keeps nothing; 2147483648,
// for example, fails.
bool optional_i32_ok(element e) {
    if (e.is_null()) return true;
    std::int64_t v = 0;
    return e.get_int64().get(v) == simdjson::SUCCESS && v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// A struct of only optional strings: an object with those members, or an array read in order.
bool string_record_ok(element e, std::initializer_list<std::string_view> fields) {
    // Null passes. An array may hold at most as many entries as there are fields, each a string or
    // null. An object has only the named members checked and ignores the rest, and any other type
    // fails.
    if (e.is_null()) return true;
    if (e.is_array()) {
        simdjson::dom::array arr = e.get_array().value_unsafe();
        if (arr.size() > fields.size()) return false;
        for (element x : arr)
            if (!optional_string_ok(x, nullptr)) return false;
        return true;
    }
    object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) return false;
    for (auto field : o) {
        for (auto f : fields)
            if (field.key == f && !optional_string_ok(field.value, nullptr)) return false;
    }
    return true;
}

// Null passes; otherwise it must be a list whose every entry is a field/message/reason record. A
// null entry is refused, even though string_record_ok alone would accept it.
bool causes_ok(element e) {
    if (e.is_null()) return true;
    simdjson::dom::array arr;
    if (e.get_array().get(arr) != simdjson::SUCCESS) return false;
    for (element c : arr)
        if (!string_record_ok(c, {"field", "message", "reason"}) || c.is_null()) return false;
    return true;
}

// StatusDetails: name, group, kind, uid (strings), causes (list), retryAfterSeconds (i32).
bool details_ok(element e) {
    // Null is not accepted here, so callers test for null first. The positional form has at most
    // six entries: 0 to 3 are strings, 4 is the causes list and 5 the int32 retry delay, so
    // ["n","g","Pod","u",null,30] passes.
    if (e.is_array()) {
        simdjson::dom::array arr = e.get_array().value_unsafe();
        if (arr.size() > 6) return false;
        size_t i = 0;
        for (element x : arr) {
            bool ok = i < 4 ? optional_string_ok(x, nullptr) : i == 4 ? causes_ok(x) : optional_i32_ok(x);
            if (!ok) return false;
            ++i;
        }
        return true;
    }
    object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) return false;
    // In the object form only the listed keys are checked; unknown keys pass.
    for (auto field : o) {
        std::string_view k = field.key;
        if ((k == "name" || k == "group" || k == "kind" || k == "uid") &&
            !optional_string_ok(field.value, nullptr))
            return false;
        if (k == "causes" && !causes_ok(field.value)) return false;
        if (k == "retryAfterSeconds" && !optional_i32_ok(field.value)) return false;
    }
    return true;
}

}  // namespace

Result<std::vector<NamespaceItem>> parse_namespace_list(std::string_view json) {
    return parse_list<NamespaceItem>(json, "NamespaceList", read_namespace);
}

Result<std::vector<PodItem>> parse_pod_list(std::string_view json) {
    return parse_list<PodItem>(json, "PodList", read_pod);
}

// A single Pod body, where the root object is the pod itself and not a list.
Result<PodItem> parse_pod(std::string_view json) {
    Decoder d{"Pod"};
    simdjson::dom::parser parser;
    simdjson::padded_string text(json);
    object root;
    TRY_SET(root, parse_root(parser, text, d));
    return read_pod(d, root);
}

// Unlike the decoders above, this builds no error text: any parse or type failure is just nullopt,
// so a caller can try it on any error body.
std::optional<ApiStatus> parse_api_status(std::string_view json) {
    simdjson::dom::parser parser;
    simdjson::padded_string text(json);
    element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) return std::nullopt;
    ApiStatus st;
    // The array form fills fields by position. More than five entries fails, and an empty array
    // gives an all-default ApiStatus.
    if (doc.is_array()) {
        simdjson::dom::array arr = doc.get_array().value_unsafe();
        if (arr.size() > 5) return std::nullopt;
        size_t i = 0;
        for (element e : arr) {
            bool ok = true;
            switch (i++) {
                case 0:
                    ok = optional_outcome_ok(e, &st.status);
                    break;
                case 1:
                    ok = optional_code_ok(e, &st.code);
                    break;
                case 2:
                    ok = optional_string_ok(e, &st.message);
                    break;
                case 3:
                    ok = optional_string_ok(e, &st.reason);
                    break;
                default:
                    ok = e.is_null() || details_ok(e);
                    // Records only that details was present and not null; the details are checked
                    // but not kept.
                    st.has_details = !e.is_null();
                    break;
            }
            if (!ok) return std::nullopt;
        }
        return st;
    }
    object root;
    if (doc.get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
    // One bit per known member catches repeats: in {"code":404,"code":500} the first code sets bit
    // 2, and the second returns nullopt.
    unsigned seen = 0;
    for (auto field : root) {
        std::string_view k = field.key;
        unsigned bit = k == "status"    ? 1u
                       : k == "code"    ? 2u
                       : k == "message" ? 4u
                       : k == "reason"  ? 8u
                       : k == "details" ? 16u
                                        : 0u;
        // Unknown members such as kind, apiVersion or metadata are skipped without checks.
        if (!bit) continue;
        if (seen & bit) return std::nullopt;  // a repeated member
        seen |= bit;
        bool ok = true;
        switch (bit) {
            case 1:
                ok = optional_outcome_ok(field.value, &st.status);
                break;
            case 2:
                ok = optional_code_ok(field.value, &st.code);
                break;
            case 4:
                ok = optional_string_ok(field.value, &st.message);
                break;
            case 8:
                ok = optional_string_ok(field.value, &st.reason);
                break;
            default:
                ok = field.value.is_null() || details_ok(field.value);
                st.has_details = !field.value.is_null();
                break;
        }
        if (!ok) return std::nullopt;
    }
    // An object with none of the known members, such as {}, still yields an all-default ApiStatus
    // with code 0.
    return st;
}

}  // namespace veltra::kube
