// CWUHTTPConnection over libcurl: one "http client" thread drives a multi
// handle for every connection of the process and posts each transfer's
// events to its connection, which handles them in order on its queue.
#include "cwutil_apl_http_connection.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "pbase_log.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_set>

static const char LOG_TAG[] = "CWUHTTPConnection";

// A request with no progress for this long fails (the usual URL-loading
// default), so that a silent server never holds a connection.
static const long STALL_TIMEOUT_S = 60;
// The 17th redirect in one request fails with CURLE_TOO_MANY_REDIRECTS, which error_of reports as
// CWU_ERR_BAD_RESPONSE.
static const long MAX_REDIRECTS = 16;

// Holds all that libcurl points into while the request runs: the handle keeps plain pointers to
// body, headers and errorText, so this object must outlive its easy handle. After the start, only
// the client thread uses the handle.
struct CWUHTTPConnection::Transfer {
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    std::vector<uint8_t> body;
    // Held by the client thread from the start until the last event is posted.
    std::shared_ptr<CWUHTTPConnection> owner;
    bool started = false;
    bool responsePosted = false;
    bool overflow = false;
    // Body bytes posted so far; it never exceeds kMaxResponseBody, so the subtraction in
    // _write_body cannot wrap.
    size_t delivered = 0;
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        // The handle goes first because it still refers to the header list. It is null here when
        // end() has already run; a transfer that was never started is freed here.
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

namespace {

using Transfer = CWUHTTPConnection::Transfer;

// The process's client thread and its multi handle.
class _HTTPClient {
  public:
    static _HTTPClient &shared() {
        // Never destroyed: the detached thread runs for the whole process.
        static _HTTPClient *client = new _HTTPClient();
        return *client;
    }
    void add(std::shared_ptr<Transfer> transfer) { command(std::move(transfer), true); }
    void remove(std::shared_ptr<Transfer> transfer) { command(std::move(transfer), false); }

  private:
    struct Command {
        std::shared_ptr<Transfer> transfer;
        bool add;
    };

    _HTTPClient() {
        multi_ = curl_multi_init();
        CWU_ASSERT(multi_ != nullptr);
        // Started last, when multi_ is set and the other members are built, since run() uses them
        // at once.
        std::thread([this] { run(); }).detach();
    }

    void command(std::shared_ptr<Transfer> transfer, bool add) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back({std::move(transfer), add});
        }
        // The wakeup is remembered if the thread is not polling at this moment, so a command
        // queued just before curl_multi_poll does not wait for the timeout.
        curl_multi_wakeup(multi_);
    }

    // Runs on the client thread only. Takes the handle out of the multi handle before freeing it,
    // as libcurl requires. The null easy marks the transfer as ended for any later command, and
    // dropping owner breaks the reference cycle between connection and transfer.
    void end(const std::shared_ptr<Transfer> &t) {
        if (active_.erase(t) > 0) curl_multi_remove_handle(multi_, t->easy);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
        t->owner.reset();
    }

    void run_commands() {
        std::vector<Command> commands;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The batch is taken out so that the lock is not held below: end() may drop the last
            // reference to a connection, whose destructor can call remove() and lock mutex_ again.
            commands.swap(commands_);
        }
        for (Command &c : commands) {
            // A remove may arrive after the transfer has ended by itself; there is nothing left to
            // undo then.
            if (!c.transfer->easy) continue;
            // Commands run in the order given, so a start and a cancel in the same batch add the
            // handle and then end it.
            if (c.add && active_.insert(c.transfer).second) {
                CURLMcode mc = curl_multi_add_handle(multi_, c.transfer->easy);
                if (mc != CURLM_OK) {
                    CWUHTTPConnection::Event e{CWUHTTPConnection::Event::kFail};
                    e.error = CWU_ERR_SYSTEM;
                    e.errorText = curl_multi_strerror(mc);
                    if (c.transfer->owner) c.transfer->owner->post(std::move(e));
                    // Erased here so that end() does not remove a handle the multi handle never
                    // took.
                    active_.erase(c.transfer);
                    end(c.transfer);
                }
            } else if (!c.add) {
                // Also reached for a transfer cancelled before it was started: it is not in
                // active_, so end() only frees its handle.
                end(c.transfer);
            }
        }
    }

    static int error_of(CURLcode code) {
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return CWU_ERR_NO_HOST;
        case CURLE_COULDNT_CONNECT:
            return CWU_ERR_NO_CONNECTION;
        case CURLE_OPERATION_TIMEDOUT:
            return CWU_ERR_TIMEOUT;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return CWU_ERR_BAD_URL_SCHEME;
        case CURLE_URL_MALFORMAT:
            return CWU_ERR_BAD_URL_FORMAT;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_WEIRD_SERVER_REPLY:
            return CWU_ERR_BAD_RESPONSE;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return CWU_ERR_CLOSED_BY_PEER;
        default:
            return CWU_ERR_IO;
        }
    }

    void run_done() {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer *raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            CURLcode code = msg->data.result;
            std::shared_ptr<Transfer> t;
            // Finds the shared pointer behind the raw one. The copy in t keeps the transfer alive
            // when end() erases it from active_.
            for (const auto &a : active_)
                if (a.get() == raw) t = a;
            if (!t) continue;
            // Not null here: the start sets owner before the add command, and only end() clears
            // it.
            CWUHTTPConnection *owner = t->owner.get();
            if (code == CURLE_OK) {
                // With no body, as for HEAD or a 204 answer, _write_body has not run, so the
                // response is posted here to come before the finish.
                if (!t->responsePosted) post_response(t.get());
                owner->post(CWUHTTPConnection::Event(CWUHTTPConnection::Event::kFinish));
            } else {
                CWUHTTPConnection::Event e{CWUHTTPConnection::Event::kFail};
                // libcurl reports the refused piece as a write error, which error_of would turn
                // into CWU_ERR_IO; the flag keeps the real cause.
                if (t->overflow) {
                    e.error = CWU_ERR_OVERFLOW;
                    e.errorText = "response body too big";
                } else {
                    e.error = error_of(code);
                    // libcurl may leave the buffer empty; the general text for the code is used
                    // then.
                    e.errorText = t->errorText[0] ? t->errorText : curl_easy_strerror(code);
                }
                owner->post(std::move(e));
            }
            // Comes after the last event is posted, because it releases the owner. It also
            // invalidates msg, whose result was copied above.
            end(t);
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "http client");
        for (;;) {
            run_commands();
            int running = 0;
            curl_multi_perform(multi_, &running);
            run_done();
            // Sleeps until a socket is ready, a libcurl timer is due, command() wakes it or a
            // second has passed.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

  public:
    // Called on the client thread, at the first piece of body or at a finish without one. A
    // transfer that fails before either posts no response, and the connection's status code stays
    // 0.
    static void post_response(Transfer *t) {
        t->responsePosted = true;
        CWUHTTPConnection::Event e{CWUHTTPConnection::Event::kResponse};
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        e.statusCode = static_cast<int>(status);
        const char *type = nullptr;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            // The MIME type without its parameters.
            e.mimeType.assign(type, strcspn(type, "; \t"));
            e.hasMIMEType = true;
        }
        // Stays -1 when the server gives no length.
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            e.expectedLength = length;
        t->owner->post(std::move(e));
    }

  private:
    CURLM *multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Command> commands_;
    std::unordered_set<std::shared_ptr<Transfer>> active_;
};

// Runs inside curl_multi_perform on the client thread. Returning anything but n makes libcurl fail
// the transfer.
size_t _write_body(char *data, size_t size, size_t count, void *context) {
    Transfer *t = static_cast<Transfer *>(context);
    size_t n = size * count;
    if (!t->responsePosted) _HTTPClient::post_response(t);
    // The first piece that does not fit ends the transfer: a body with a
    // piece missing must never pass for a whole one.
    if (n > CWUHTTPConnection::kMaxResponseBody - t->delivered) {
        t->overflow = true;
        return 0;
    }
    t->delivered += n;
    CWUHTTPConnection::Event e{CWUHTTPConnection::Event::kData};
    e.data.assign(reinterpret_cast<uint8_t *>(data), reinterpret_cast<uint8_t *>(data) + n);
    t->owner->post(std::move(e));
    return n;
}

void _run_completion(void *context) {
    std::unique_ptr<CWUHTTPConnection::Completion> c(
        static_cast<CWUHTTPConnection::Completion *>(context));
    (*c)();
}

void _submit(pdispatch_queue *queue, CWUHTTPConnection::Completion completion) {
    // The queue takes a plain function and a pointer, so the completion travels on the heap and
    // _run_completion frees it.
    pdispatch_async_f(queue, new CWUHTTPConnection::Completion(std::move(completion)),
                      _run_completion);
}

} // namespace

const std::string *CWUHTTPRequest::header(const char *name) const {
    for (const auto &h : headers)
        if (cwu_strcasecmp(h.first.c_str(), name) == 0) return &h.second;
    return nullptr;
}

bool CWUHTTPConnection::isTextualMIMEType(const std::string &type) {
    return type == "application/json" || type == "application/x-www-form-urlencoded" ||
           type.rfind("text/", 0) == 0;
}

// ---- creation --------------------------------------------------------------

CWUHTTPConnection::CWUHTTPConnection(const CWUHTTPRequest &request, pdispatch_queue *queue)
    : request_(request), queue_(queue) {
    static std::once_flag curl_ready;
    // libcurl's global setup must be done before the first handle is made, and by one thread only.
    std::call_once(curl_ready, [] { CWU_ASSERT(curl_global_init(CURL_GLOBAL_DEFAULT) == 0); });
    pdispatch_retain(queue_);
    auto t = std::make_shared<Transfer>();
    t->easy = curl_easy_init();
    CWU_ASSERT(t->easy != nullptr);
    // A copy, because CURLOPT_POSTFIELDS keeps the pointer and does not copy the bytes.
    t->body = request.body;
    CURL *e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    // Keeps libcurl from using signals for its timeouts, which does not work in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, STALL_TIMEOUT_S);
    // Under 1 byte a second for 60 seconds counts as a stall and ends as CWU_ERR_TIMEOUT. There is
    // no limit on the total time, so a slow transfer that keeps moving goes on.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, _write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !t->body.empty()) {
        // Needed for a GET with a body too: CURLOPT_POSTFIELDS alone would make it a POST.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!t->body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    }
    for (const auto &h : request.headers)
        t->headers = curl_slist_append(t->headers, (h.first + ": " + h.second).c_str());
    if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    connection_ = std::move(t);
}

std::shared_ptr<CWUHTTPConnection>
CWUHTTPConnection::initWithRequest(const CWUHTTPRequest &request) {
    return std::shared_ptr<CWUHTTPConnection>(
        new CWUHTTPConnection(request, pdispatch_get_main_queue()));
}

std::shared_ptr<CWUHTTPConnection> CWUHTTPConnection::initWithRequest(const CWUHTTPRequest &request,
                                                                      pdispatch_queue *queue) {
    // Null selects the main queue, while naming the main queue outright is fatal.
    if (queue == nullptr) return initWithRequest(request);
    if (queue == pdispatch_get_main_queue()) CWU_ASSERT_FAIL("queue != dispatch_get_main_queue()");
    return std::shared_ptr<CWUHTTPConnection>(new CWUHTTPConnection(request, queue));
}

std::shared_ptr<CWUHTTPConnection>
CWUHTTPConnection::connectionWithRequest(const CWUHTTPRequest &request,
                                         std::function<void(CWUHTTPConnection *)> completion) {
    auto c = initWithRequest(request);
    CWUHTTPConnection *raw = c.get();
    // The raw pointer stays valid because the completion runs inside drain(), which holds a
    // reference to the connection.
    c->startWithCompletion([raw, completion = std::move(completion)] { completion(raw); });
    return c;
}

std::shared_ptr<CWUHTTPConnection> CWUHTTPConnection::connectionWithRequest(
    const CWUHTTPRequest &request,
    std::function<void(CWUHTTPConnection *, int, const std::vector<uint8_t> *)> success,
    std::function<void(CWUHTTPConnection *, int)> failure) {
    return connectionWithRequest(request, [success = std::move(success),
                                           failure = std::move(failure)](CWUHTTPConnection *c) {
        if (c->result() != 0)
            failure(c, c->result());
        else
            success(c, c->statusCode(), c->responseBody());
    });
}

CWUHTTPConnection::~CWUHTTPConnection() {
    if (logLevel_ > 2)
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "dealloc p=%p", static_cast<void *>(this));
    if (connection_ && connection_->started) _HTTPClient::shared().remove(connection_);
    pdispatch_release(queue_);
}

// ---- start and cancel ------------------------------------------------------

std::string CWUHTTPConnection::describeBody(const std::vector<uint8_t> &body, bool textual) const {
    // At the default level 2 a textual body is logged whole. At level 1, or for another type, 300
    // bytes give "... (300 bytes)".
    if (textual && logLevel_ > 1) return std::string(body.begin(), body.end());
    return "... (" + std::to_string(body.size()) + " bytes)";
}

void CWUHTTPConnection::startWithCompletion(Completion completion) {
    completion_ = std::move(completion);
    const std::string *type = request_.header("Content-Type");
    std::string body;
    if (!request_.body.empty())
        body = describeBody(request_.body, type && isTextualMIMEType(*type));
    if (logLevel_ > 0)
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "start %s %s p=%p mime=%s body=%s",
                  request_.method.c_str(), request_.url.c_str(), static_cast<void *>(this),
                  type ? type->c_str() : "(null)", body.c_str());
    // A cancelled connection is never started again.
    if (!connection_ || connection_->started) return;
    connection_->started = true;
    // Set before the add, since the client thread posts through it. The connection thus stays
    // alive until the transfer ends, even if the caller drops it.
    connection_->owner = shared_from_this();
    _HTTPClient::shared().add(connection_);
}

void CWUHTTPConnection::cancel() {
    cancelWithCompletion(nullptr);
}

void CWUHTTPConnection::cancelWithCompletion(Completion completion) {
    if (logLevel_ > 0)
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "cancel: p=%p", static_cast<void *>(this));
    // Null once the transfer has finished, failed or been cancelled.
    if (connection_) {
        completion_ = std::move(completion);
        // Events already queued still reach the handlers, which check this flag.
        cancelling_ = true;
        _HTTPClient::shared().remove(std::move(connection_));
        connection_.reset();
        if (logLevel_ > 2)
            pbase_log(PBASE_LOG_INFO, LOG_TAG, "cancelled (2): p=%p", static_cast<void *>(this));
        // Submitted rather than called, so the block never runs on the stack of the caller of
        // cancel.
        if (completion_) _submit(queue_, std::move(completion_));
        completion_ = nullptr;
        return;
    }
    if (logLevel_ > 2)
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "cancelled (3): p=%p", static_cast<void *>(this));
    // The request is already over, but the block still runs.
    if (completion) _submit(queue_, std::move(completion));
}

// ---- events ----------------------------------------------------------------

void CWUHTTPConnection::post(Event event) {
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.push_back(std::move(event));
        // The running drain will take this event: it clears draining_ only when it finds the list
        // empty under this same lock.
        if (draining_) return;
        draining_ = true;
    }
    // The shared pointer on the heap keeps the connection alive until drain() has run.
    pdispatch_async_f(queue_, new std::shared_ptr<CWUHTTPConnection>(shared_from_this()), drain);
}

// Handles the events in order; one drain at a time, so that they stay in
// order on a queue that runs tasks side by side.
void CWUHTTPConnection::drain(void *context) {
    std::unique_ptr<std::shared_ptr<CWUHTTPConnection>> self(
        static_cast<std::shared_ptr<CWUHTTPConnection> *>(context));
    CWUHTTPConnection *c = self->get();
    for (;;) {
        Event e;
        {
            std::lock_guard<std::mutex> lock(c->eventsMutex_);
            if (c->events_.empty()) {
                c->draining_ = false;
                return;
            }
            e = std::move(c->events_.front());
            c->events_.pop_front();
        }
        // Called without the lock, so that a long completion does not block the client thread in
        // post().
        c->handle(e);
    }
}

void CWUHTTPConnection::handle(Event &event) {
    switch (event.kind) {
    case Event::kResponse:
        didReceiveResponse(event);
        break;
    case Event::kData:
        didReceiveData(event);
        break;
    case Event::kFinish:
        didFinishLoading();
        break;
    case Event::kFail:
        didFailWithError(event);
        break;
    }
}

void CWUHTTPConnection::didReceiveResponse(const Event &event) {
    if (cancelling_) return;
    statusCode_ = event.statusCode;
    hasMIMEType_ = event.hasMIMEType;
    responseMIMEType_ = event.mimeType;
    responseBody_.reset();
    // Only room is reserved, the size stays 0: a HEAD answer announcing 5000 bytes leaves an empty
    // body, not a null one. An unknown length (-1), 0 or one over the limit reserves nothing.
    if (event.expectedLength >= 1 &&
        event.expectedLength <= static_cast<int64_t>(kMaxResponseBody)) {
        responseBody_ = std::make_unique<std::vector<uint8_t>>();
        responseBody_->reserve(static_cast<size_t>(event.expectedLength));
    }
}

void CWUHTTPConnection::didReceiveData(const Event &event) {
    if (cancelling_) return;
    if (!responseBody_) responseBody_ = std::make_unique<std::vector<uint8_t>>();
    // The client thread ends the transfer before a piece that would not fit.
    CWU_ASSERT(responseBody_->size() + event.data.size() <= kMaxResponseBody);
    responseBody_->insert(responseBody_->end(), event.data.begin(), event.data.end());
}

void CWUHTTPConnection::complete(const char *which) {
    if (logLevel_ > 2) pbase_log(PBASE_LOG_INFO, LOG_TAG, "request completion (%s)", which);
    // Moved out and cleared first, so it runs once and may itself use the connection; with
    // connection_ reset, a cancel from inside it takes the already ended path.
    Completion c = std::move(completion_);
    completion_ = nullptr;
    connection_.reset();
    if (c) c();
}

void CWUHTTPConnection::didFinishLoading() {
    if (logLevel_ > 0) {
        std::string body;
        if (responseBody_)
            body =
                describeBody(*responseBody_, hasMIMEType_ && isTextualMIMEType(responseMIMEType_));
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "finished: statusCode=%d p=%p mime=%s body=%s",
                  statusCode_, static_cast<void *>(this),
                  hasMIMEType_ ? responseMIMEType_.c_str() : "(null)", body.c_str());
    }
    if (!cancelling_) complete("2");
}

void CWUHTTPConnection::didFailWithError(const Event &event) {
    if (event.error == CWU_ERR_OVERFLOW && logLevel_ > 0)
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "response body too big");
    if (logLevel_ > 0)
        pbase_log(PBASE_LOG_INFO, LOG_TAG, "failed: error=%s p=%p", event.errorText.c_str(),
                  static_cast<void *>(this));
    if (cancelling_) return;
    // Set before complete(), because the completion reads result() to tell failure from success.
    result_ = CWU_ERR(event.error, "HTTP request %s failed: %s", request_.url.c_str(),
                      event.errorText.c_str());
    complete("1");
}
