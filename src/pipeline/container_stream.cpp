// The container log streams of a Kubernetes tab.
//
// [SECTION] Log requests, the Status test and the line cutter
// [SECTION] Container streams
// [SECTION] The Kubernetes stream task

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "pipeline/container_stream.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/utf8.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::kube_svc";

constexpr int kPreviousTailLines = 50000;

// Seconds a re-attachment asks for beyond the time since the previous reply ended: the new
// request's own way to the server, which counts its seconds back from when it gets there.
constexpr std::int64_t kReattachMargin = 2;

}  // namespace

std::string PodApi::pod_path(std::string_view pod) const {
    return fmt::format("/api/v1/namespaces/{}/pods/{}", url_encode(namespace_), url_encode(pod));
}

Result<std::optional<std::string>> PodApi::phase(std::string_view pod, std::stop_token stop) const {
    // Read as a stream so that a server that never answers cannot hold the caller past `stop`,
    // and one that never stops sending cannot hold more than kMaxPodBytes.
    long status = 0;
    std::string body;
    bool over = false;
    std::stop_source cut;
    std::stop_callback on_stop(stop, [&] { cut.request_stop(); });
    kube::StreamHandlers handlers;
    handlers.on_response = [&](long s) { status = s; };
    handlers.on_chunk = [&](std::string_view bytes) {
        if (over) return;
        if (bytes.size() > kMaxPodBytes - body.size()) {
            over = true;
            cut.request_stop();
            return;
        }
        body.append(bytes);
    };
    auto end = client.stream(pod_path(pod), handlers, cut.get_token());
    if (over)
        return fail(fmt::format("reading the pod failed: the reply is larger than the limit of {}",
                                http::byte_size_text(kMaxPodBytes)));
    if (!end) return std::unexpected(end.error().to_error());
    if (*end != http::StreamEnd::Eof) return fail("reading the pod was cut short");
    if (status < 200 || status >= 300) return fail(fmt::format("reading the pod got HTTP status {}", status));
    auto item = kube::parse_pod(body);
    if (!item) return std::unexpected(std::move(item.error()));
    return std::move(item->phase);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Log requests, the Status test and the line cutter
// ---------------------------------------------------------------------------------------------

std::int64_t reattach_since_seconds(std::chrono::nanoseconds since_reply_ended) {
    const std::int64_t gap = std::chrono::ceil<std::chrono::seconds>(since_reply_ended).count();
    return std::max(kReattachSinceSeconds, gap + kReattachMargin);
}

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

std::int64_t second_of(std::int64_t ns) {
    return ns / kSecondNs * kSecondNs - (ns % kSecondNs < 0 ? kSecondNs : 0);
}

// "2024-05-01T10:00:01Z": the whole second of an instant, as the API server reads sinceTime.
std::string whole_second_text(std::int64_t ns) {
    using namespace std::chrono;
    const sys_seconds t{seconds(second_of(ns) / kSecondNs)};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// The time stamp the API server puts in front of every line with timestamps=true, and a blank.
// Only the first bytes are looked at: a stamp is never longer.
std::optional<std::int64_t> line_time(std::string_view raw) {
    constexpr std::size_t kLongestStamp = 35;  // 2006-01-02T15:04:05.000000000+00:00
    const std::size_t blank = raw.substr(0, kLongestStamp + 1).find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return parse_rfc3339_nanos(raw.substr(0, blank));
}

// More lines than this in one second are not remembered: a reply asked from that second then
// hands the ones received before on again rather than the memory growing without end.
constexpr std::size_t kMaxRememberedLines = std::size_t{1} << 20;

}  // namespace

std::string log_query(std::string_view container, bool load_previous_logs, LogStart start) {
    std::string q = "container=" + url_encode(container) + "&follow=true";
    if (load_previous_logs) q += "&previous=true";
    if (!load_previous_logs && start.time) q += "&sinceTime=" + url_encode(whole_second_text(*start.time));
    if (!load_previous_logs && !start.time) q += fmt::format("&sinceSeconds={}", start.seconds);
    if (load_previous_logs) q += fmt::format("&tailLines={}", kPreviousTailLines);
    q += "&timestamps=true";
    return q;
}

bool ResumePoint::take(std::string_view raw) {
    const std::optional<std::int64_t> time = line_time(raw);
    if (!time) {
        // A line without a stamp (a Status reply) is nothing received before.
        matching_ = false;
        return true;
    }
    const Seen seen{*time, std::hash<std::string_view>{}(raw)};
    if (matching_) {
        // The reply gives the lines of the second asked from in the order they came before.
        if (matched_ < second_.size() && second_[matched_] == seen) {
            ++matched_;
            return false;
        }
        matching_ = false;
    }
    if (last_ && second_of(*time) != second_of(*last_)) {
        const std::int64_t from = second_of(*time);
        std::erase_if(second_, [from](const Seen& s) { return s.time < from; });
    }
    if (second_.size() >= kMaxRememberedLines) second_.clear();
    last_ = *time;
    second_.push_back(seen);
    return true;
}

std::optional<std::uint16_t> status_code_of(std::string_view line) {
    auto status = kube::parse_api_status(line);
    if (!status) return std::nullopt;
    return status->code;
}

void LineCutter::append(std::string_view bytes) {
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        scan_ -= pos_;
        pos_ = 0;
    }
    if (skipping_) {
        // The rest of a cut line: nothing of it is kept, up to and with its line feed.
        const std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) return;
        bytes.remove_prefix(nl + 1);
        skipping_ = false;
    }
    buf_.append(bytes);
}

std::string_view LineCutter::cut_line() {
    last_cut_ = true;
    std::string_view line(buf_.data() + pos_, max_);
    const void* nl = std::memchr(buf_.data() + pos_ + max_, '\n', buf_.size() - pos_ - max_);
    if (nl == nullptr) {
        skipping_ = true;
        pos_ = scan_ = buf_.size();
    } else {
        pos_ = scan_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
    }
    return line;
}

std::optional<std::string_view> LineCutter::next() {
    last_cut_ = false;
    // Only bytes not looked at before are searched, so a line that arrives in many pieces costs
    // one pass over its bytes.
    const void* nl = std::memchr(buf_.data() + scan_, '\n', buf_.size() - scan_);
    if (nl == nullptr) {
        scan_ = buf_.size();
        if (held() > max_) return cut_line();
        return std::nullopt;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
    if (end - pos_ > max_) return cut_line();
    std::string_view line(buf_.data() + pos_, end - pos_);
    pos_ = scan_ = end + 1;
    return line;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Container streams
// ---------------------------------------------------------------------------------------------

namespace {

enum class Wait { Elapsed, SignalChanged, Over };

enum class Attached {
    Read,     // a reply came and was read until it ended
    NoReply,  // the request failed before any reply
    NotSent,  // the stop signal had fired before the request went out
};

class ContainerStream {
  public:
    ContainerStream(ContainerStreamArgs args, std::stop_token shutdown, ContainerStreamPauses pauses)
        : a_(std::move(args)), shutdown_(std::move(shutdown)), pauses_(pauses) {}

    void run() {
        // Until a reply has been read, an attachment asks for the tab's whole span again: a
        // first attachment that got no reply has delivered nothing to overlap with.
        bool reattach = false;
        for (;;) {
            bool paused = false;
            const Attached got = attach(reattach);
            if (got == Attached::NoReply) {
                // Pause, then decide as after any attachment.
                if (pause(pauses_.before_reattach) == Wait::Over) return;
                paused = true;
            }
            if (got == Attached::Read) reattach = true;
            if (!may_reattach(paused, reattach)) return;
        }
    }

  private:
    bool stopped() const { return *a_.stopped->read(); }
    void set_stopped() const { *a_.stopped->write() = true; }

    // A pause that the tab's release or the shutdown cuts short. Over: the tab's stop signal is
    // gone or the runtime is shutting down, so nothing more is to be done.
    Wait pause(std::chrono::nanoseconds d) {
        switch (a_.stop_rx.wait_for(d, shutdown_)) {
            case WatchWait::TimedOut:
                return Wait::Elapsed;
            case WatchWait::Changed:
                return Wait::SignalChanged;
            case WatchWait::Closed:
            case WatchWait::Stopped:
                return Wait::Over;
        }
        return Wait::Over;
    }

    Attached attach(bool reattach) {
        const std::string path = a_.pods.pod_path(a_.pod) + "/log?" +
                                 log_query(a_.container, a_.load_previous_logs, start(reattach));

        // Reading ends on a change of the tab's stop signal (a value or its release) or on the
        // shutdown. A change made while no read was running counts for this one.
        std::stop_source end_read;
        std::stop_callback on_shutdown(shutdown_, [&] { end_read.request_stop(); });
        WatchWaker on_signal = a_.stop_rx.add_waker([&] { end_read.request_stop(); });
        if (a_.stop_rx.changed_or_closed()) end_read.request_stop();
        const std::stop_token read_token = end_read.get_token();

        LineCutter cutter;
        std::string last_line;
        bool replied = false;
        kube::StreamHandlers handlers;
        handlers.on_response = [&](long) {
            replied = true;
            resume_.begin_reply();
            VLOG_INFO(kTarget, "Starting stream for pod/container: {}/{}", a_.pod, a_.container);
        };
        handlers.on_chunk = [&](std::string_view bytes) {
            if (read_token.stop_requested()) return;
            cutter.append(bytes);
            std::optional<std::string_view> last;
            while (auto raw = cutter.next()) {
                last = raw;
                if (!resume_.take(*raw)) continue;
                if (cutter.last_was_cut())
                    VLOG_WARN(kTarget,
                              "A line of pod/container {}/{} is longer than {} bytes: it is cut there and "
                              "the rest of it is skipped",
                              a_.pod, a_.container, kMaxLineBytes);
                if (!send_line(*raw, read_token)) break;
            }
            // Copied once per piece of the body: only the final line of a reply is ever tested.
            if (last) last_line = to_valid_utf8(*last);
        };

        auto end = a_.pods.client.stream(path, handlers, read_token);
        if (replied) reply_ended_ = std::chrono::steady_clock::now();
        // A credential plugin cut short by the tab's release or the shutdown is no failed attach.
        if (!end && !replied && read_token.stop_requested()) return Attached::NotSent;
        if (!end && end.error().kind != kube::KubeError::Kind::Body) {
            VLOG_ERROR(kTarget, "Failed to load stream {}", end.error().message);
            return Attached::NoReply;
        }
        if (!replied) return Attached::NotSent;
        if (!end) {
            // A connection cut mid-reply (a reset, a proxy's time-out) ends the attachment as the
            // end of its reply does, and the stream attaches again.
            VLOG_ERROR(kTarget, "Could not get log data: {}", end.error().message);
            if (a_.notices && !read_token.stop_requested())
                a_.notices->tell(
                    fmt::format("The log stream of pod/container {}/{} was cut: {}{}", a_.pod, a_.container,
                                end.error().message, a_.load_previous_logs ? "" : "; attaching again"),
                    false);
        }
        if (a_.load_previous_logs) {
            VLOG_DEBUG(kTarget, "Loading previous logs, don't reattach");
            set_stopped();
        } else if (auto code = status_code_of(last_line)) {
            VLOG_DEBUG(kTarget, "Status code is {} don't reattach to stream.", *code);
            set_stopped();
        }
        VLOG_INFO(kTarget, "Closing stream for pod/container: {}/{}", a_.pod, a_.container);
        return Attached::Read;
    }

    // Where this attachment's log starts. A first one (and one after first attachments that got
    // no reply) asks for the tab's whole span. A re-attachment asks back to the last line
    // received, by that line's own time stamp, however long the reply ended before; one that
    // knows no line asks back over the whole time since the last reply ended and a little more.
    LogStart start(bool reattach) const {
        if (!reattach) return LogStart{a_.since_seconds, std::nullopt};
        if (auto last = resume_.last_time()) return LogStart{0, *last};
        return LogStart{reattach_since_seconds(std::chrono::steady_clock::now() - reply_ended_),
                        std::nullopt};
    }

    // Queues one line; false when reading is to end.
    bool send_line(std::string_view raw, const std::stop_token& read_token) {
        auto sent = a_.tx.send(WorkerMsg::LogLine{a_.pod, a_.container, to_valid_utf8(raw)}, read_token);
        if (!sent) {
            if (read_token.stop_requested()) return false;  // the tab is closing; the line would not be read
            VLOG_ERROR(kTarget, "Could not send data: {}", sent.error().message);
        }
        if (a_.tx.queued() > kQueueRunningFull) {
            VLOG_TRACE(kTarget, "Queue is running full, waiting..");
            // A fixed pause would leave the processor idle once it has caught up: the stream goes
            // on as soon as the queue is low enough, so it neither floods the queue nor starves it.
            if (!a_.tx.wait_drained(kQueueResumeAt, pauses_.queue_full, read_token)) return false;
        }
        return true;
    }

    // The pod's phase; the tab's stop signal and the shutdown cut the request short (it then
    // counts as failed). The signal's change is left for the pause that follows to see.
    Result<std::optional<std::string>> read_phase() {
        std::stop_source cut;
        std::stop_callback on_shutdown(shutdown_, [&] { cut.request_stop(); });
        WatchWaker on_signal = a_.stop_rx.add_waker([&] { cut.request_stop(); });
        return a_.pods.phase(a_.pod, cut.get_token());
    }

    // After an attachment: whether to attach again, having paused first (`paused`: a pause
    // after a failed attachment has been made already; `log_read`: some attachment got a reply).
    bool may_reattach(bool paused, bool log_read) {
        if (stopped() || shutdown_.stop_requested()) return false;
        auto phase = read_phase();
        const PodState state = phase ? from_pod_status(*phase) : PodState::Undefined;
        // A finished pod writes nothing more: once its log has been read, asking again would only
        // repeat its last lines. Until then it is asked again, or its log would never be shown.
        if (log_read && (state == PodState::Succeeded || state == PodState::Terminated)) {
            VLOG_DEBUG(kTarget, "Pod is in a finished state ({}), don't reattach to stream.",
                       debug_text(state));
            return false;
        }
        const bool pending = state == PodState::Pending;
        if (pending) VLOG_DEBUG(kTarget, "Pod is in a pending state, waiting before trying to reattach..");
        // Every re-attachment waits, so a log request that ends at once is not repeated in a
        // tight loop; the wait stays below the 5 s that a re-attachment asks for again.
        if (!pending && paused) return true;
        if (pause(pauses_.before_reattach) == Wait::Over) return false;
        return !stopped();
    }

    ContainerStreamArgs a_;
    std::stop_token shutdown_;
    ContainerStreamPauses pauses_;
    std::chrono::steady_clock::time_point reply_ended_;  // when the last reply read came to its end
    ResumePoint resume_;
};

}  // namespace

void container_stream_task(ContainerStreamArgs args, std::stop_token stop, ContainerStreamPauses pauses) {
    const std::string name = args.pod + "/" + args.container;
    SharedNotices notices = args.notices;
    try {
        ContainerStream(std::move(args), std::move(stop), pauses).run();
    } catch (const std::exception& e) {
        const std::string text =
            fmt::format("The log stream of pod/container {} stopped: {}", name, e.what());
        VLOG_ERROR(kTarget, "{}", text);
        if (notices) notices->tell(text, true);
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The Kubernetes stream task
// ---------------------------------------------------------------------------------------------

void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop,
                      ContainerStreamPauses pauses) {
    // A context without a usable client leaves the tab empty; the release of the tab's handle
    // then reports that no stream was left to stop. A credential plugin that hangs is ended by
    // the tab's release or the shutdown, like every other wait of the tab.
    std::stop_source cut;
    std::stop_callback on_shutdown(stop, [&] { cut.request_stop(); });
    WatchWaker on_signal = args.stop_rx.add_waker([&] { cut.request_stop(); });
    if (args.stop_rx.changed_or_closed()) cut.request_stop();
    auto client = get_kube_client(std::nullopt, args.kube_context, cut.get_token());
    on_signal = WatchWaker();
    if (cut.stop_requested()) return;
    if (!client) {
        const std::string text = fmt::format("Could not follow the logs of context {}: {}", args.kube_context,
                                             client.error().full());
        VLOG_ERROR(kTarget, "{}", text);
        if (args.notices) args.notices->tell(text, true);
        return;
    }
    for (const PodData& pod : args.pods) {
        PodApi api{*client, pod.namespace_};
        for (const std::string& container : pod.containers) {
            ContainerStreamArgs c{pod.name,
                                  container,
                                  api,
                                  args.stop_rx,
                                  args.tx,
                                  args.stopped,
                                  args.since_seconds,
                                  args.load_previous_logs,
                                  args.notices};
            runtime.spawn_loop("kube-container", [c = std::move(c), pauses](std::stop_token st) mutable {
                container_stream_task(std::move(c), std::move(st), pauses);
            });
        }
    }
}

void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop) {
    kube_stream_task(runtime, std::move(args), std::move(stop), ContainerStreamPauses{});
}

}  // namespace veltra
