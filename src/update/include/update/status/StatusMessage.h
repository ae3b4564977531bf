#pragma once

namespace update {

// The status texts' ids in the language's list. A line whose text is the message followed by
// a path records the negated id as the status line's Tag, so that a language switch can
// translate the message and keep the path.
enum class Message : int {
    Font = 0,
    Checking = 1,
    CheckingFile = 2,
    Failed = 3,
    Downloading = 4,
    Extracting = 5,
    Complete = 6,
    UpToDate = 7,
    DownloadingList = 8,
    UpdateFailed = 9,
    Loading = 10,
    FileInUse = 11,
    CaseSensitive = 12,
};

// The Tag of a status line that shows `message` alone.
constexpr int TagOf(Message message) {
    return static_cast<int>(message);
}

// The Tag of a status line that shows `message` followed by a path.
constexpr int TagWithPath(Message message) {
    return -static_cast<int>(message);
}

} // namespace update
