#pragma once
// Splits a byte stream into lines at every line feed and at every carriage return, so that a
// progress bar redrawn with carriage returns gives one line per redraw ("a\r\nb" is "a", "", "b").
#include <functional>
#include <string>
#include <string_view>

namespace studio {

class LineSplitter {
  public:
    static constexpr size_t kMaxLine = 1 << 20;
    using Sink = std::function<void(std::string_view line)>;

    explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

    // A line that reaches kMaxLine bytes without an end is handed on in pieces of kMaxLine bytes,
    // so memory stays bounded whatever the program prints.
    void Feed(std::string_view data);
    // The rest after the last line end, when there is any, is the last line.
    void Finish();

  private:
    Sink sink_;
    std::string pending_;
};

}  // namespace studio
