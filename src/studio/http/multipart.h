#pragma once
// A streaming reader of multipart/form-data bodies over the studio's own push-style body
// stream, so it serves the TCP transport and the desktop window alike. Part contents are handed
// on piece by piece as they arrive; memory stays bounded by a small window whatever the size.
#include <cstdint>
#include <string>
#include <string_view>

#include "studio/core/error.h"
#include "studio/http/request.h"

namespace studio::http {

// The boundary of a "multipart/form-data" content type; an error for any other type.
Result<std::string> MultipartBoundary(std::string_view contentType);

struct PartHeader {
    Headers headers;
    std::string name;      // the form field's name
    std::string fileName;  // as the client sent it ("filename*" preferred); empty for plain fields
};

// Receives the parts in order. An error from any call stops the reading and is returned as is.
class PartHandler {
  public:
    virtual ~PartHandler() = default;
    virtual Result<> Begin(const PartHeader& part) = 0;
    virtual Result<> Data(std::string_view bytes) = 0;
    virtual Result<> End() = 0;
};

// The parser itself, fed with the body in pieces of any size.
class MultipartParser {
  public:
    MultipartParser(std::string_view boundary, PartHandler& handler);
    Result<> Feed(std::string_view bytes);
    // After the last piece: an error unless the closing boundary was seen.
    Result<> Finish() const;
    bool Done() const { return state_ == State::Done; }

  private:
    enum class State { Preamble, BoundaryLine, Headers, Body, Done };
    Result<> Step(bool& progressed);
    Result<> StartPart(std::string_view block);

    std::string delimiter_;  // CRLF "--" boundary
    PartHandler& handler_;
    State state_ = State::Preamble;
    std::string buf_;  // bytes not yet consumed: at most one window plus a delimiter
};

// Reads the request's body (at most `limit` bytes) as multipart/form-data with the boundary.
// Errors of the handler come back unchanged; a broken, truncated or oversized body is an error
// of its own.
Result<> ReadMultipart(const Request& req, std::string_view boundary, uint64_t limit, PartHandler& handler);

}  // namespace studio::http
