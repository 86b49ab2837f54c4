// CWUHTTPConnection: one HTTP request run by the process's HTTP client
// thread (libcurl), with the response status, MIME type and body (at most
// 1 MiB) collected and the outcome reported through a completion. Redirects
// are followed; a 4xx or 5xx answer is a finish with its status code, not a
// failure. A connection can be cancelled; its completion runs at most once.
//
// The transfer's events (response, data, finish, failure) are handled on the
// connection's queue, one after another: the main queue unless another one
// is given at creation. The object is used from that queue.
#pragma once

#include "pdispatch.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The request a connection runs.
struct CWUHTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // name, value
    std::vector<uint8_t> body;                                // sent when not empty
    // The value of a header (names compared without regard to ASCII case),
    // or null.
    const std::string *header(const char *name) const;
};

class CWUHTTPConnection : public std::enable_shared_from_this<CWUHTTPConnection> {
  public:
    using Completion = std::function<void()>;
    static constexpr size_t kMaxResponseBody = 1048576;

    // A connection of the request with `initWithRequest`, started with a
    // completion that calls the block with the connection.
    static std::shared_ptr<CWUHTTPConnection>
    connectionWithRequest(const CWUHTTPRequest &request,
                          std::function<void(CWUHTTPConnection *)> completion);
    // The same; at completion failure(connection, error) when the request
    // failed, otherwise success(connection, status code, body).
    static std::shared_ptr<CWUHTTPConnection> connectionWithRequest(
        const CWUHTTPRequest &request,
        std::function<void(CWUHTTPConnection *, int, const std::vector<uint8_t> *)> success,
        std::function<void(CWUHTTPConnection *, int)> failure);
    // A connection of the request, not started, whose events are handled on
    // the main queue.
    static std::shared_ptr<CWUHTTPConnection> initWithRequest(const CWUHTTPRequest &request);
    // The same on the queue given, which must not be the main queue (fatal).
    static std::shared_ptr<CWUHTTPConnection> initWithRequest(const CWUHTTPRequest &request,
                                                              pdispatch_queue *queue);
    ~CWUHTTPConnection();
    CWUHTTPConnection(const CWUHTTPConnection &) = delete;
    CWUHTTPConnection &operator=(const CWUHTTPConnection &) = delete;

    // Keeps the completion, logs the request and starts it.
    void startWithCompletion(Completion completion);
    void cancel();
    // Stops the request: the block given (or none) replaces the completion
    // and runs on the queue once; late events of the transfer do nothing.
    void cancelWithCompletion(Completion completion);

    int logLevel() const { return logLevel_; }
    void setLogLevel(int level) { logLevel_ = level; }
    int statusCode() const { return statusCode_; }
    // The error code of a failed request (the error trace holds its text), or 0.
    int result() const { return result_; }
    // The body received, or null when none was started.
    const std::vector<uint8_t> *responseBody() const { return responseBody_.get(); }
    // The MIME type of the response, or null.
    const std::string *responseMIMEType() const {
        return hasMIMEType_ ? &responseMIMEType_ : nullptr;
    }

    // A MIME type is textual when it is JSON, a form or begins with "text/".
    static bool isTextualMIMEType(const std::string &type);

    // Events of the transfer, posted by the client thread (internal).
    struct Event {
        enum Kind { kResponse, kData, kFinish, kFail } kind;
        explicit Event(Kind k = kFinish) : kind(k) {}
        int statusCode = 0;
        std::string mimeType;
        bool hasMIMEType = false;
        int64_t expectedLength = -1;
        std::vector<uint8_t> data;
        int error = 0;
        std::string errorText;
    };
    void post(Event event);
    // The transfer run by the client thread (internal).
    struct Transfer;

  private:
    CWUHTTPConnection(const CWUHTTPRequest &request, pdispatch_queue *queue);
    static void drain(void *context);
    void handle(Event &event);
    void didReceiveResponse(const Event &event);
    void didReceiveData(const Event &event);
    void didFinishLoading();
    void didFailWithError(const Event &event);
    void complete(const char *which);
    std::string describeBody(const std::vector<uint8_t> &body, bool textual) const;

    CWUHTTPRequest request_;
    std::shared_ptr<Transfer> connection_; // the transfer, owned until it ends
    Completion completion_;
    bool cancelling_ = false;
    pdispatch_queue *queue_;
    int logLevel_ = 2;
    int statusCode_ = 0;
    int result_ = 0;
    std::unique_ptr<std::vector<uint8_t>> responseBody_;
    std::string responseMIMEType_;
    bool hasMIMEType_ = false;

    std::mutex eventsMutex_;
    std::deque<Event> events_;
    bool draining_ = false;
};
