/*
 * Each Feed call cuts its data at line ends and joins the first piece to what pending_ kept from
 * earlier calls; Finish hands on what is left.
 */
#include "studio/jobs/line_splitter.h"

namespace studio {

void LineSplitter::Feed(std::string_view data) {
    while (!data.empty()) {
        size_t end = data.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            // pending_ is shorter than kMaxLine whenever Feed starts or returns, so room is at
            // least 1 and each round consumes data.
            size_t room = kMaxLine - pending_.size();
            if (data.size() < room) {
                pending_.append(data);
                return;
            }
            pending_.append(data.substr(0, room));
            data.remove_prefix(room);
            sink_(pending_);
            pending_.clear();
            continue;
        }
        std::string_view piece = data.substr(0, end);
        data.remove_prefix(end + 1);
        // A line lying whole in data goes out without a copy, so sink_ must not keep the view.
        if (pending_.empty() && piece.size() <= kMaxLine) {
            sink_(piece);
            continue;
        }
        while (pending_.size() + piece.size() > kMaxLine) {
            size_t room = kMaxLine - pending_.size();
            pending_.append(piece.substr(0, room));
            piece.remove_prefix(room);
            sink_(pending_);
            pending_.clear();
        }
        pending_.append(piece);
        sink_(pending_);
        pending_.clear();
    }
}

void LineSplitter::Finish() {
    if (pending_.empty()) return;
    sink_(pending_);
    pending_.clear();
}

}  // namespace studio
