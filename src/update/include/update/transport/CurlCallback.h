#pragma once

#include <exception>
#include <utility>

namespace update {

// Nothing may unwind through libcurl: every callback runs its step through this. An exception
// is handed to `keep` (to be rethrown once curl has returned) and the callback answers `abort`,
// the value that makes curl end the transfer as failed.
template <typename Result, typename Step, typename Keep>
Result CurlGuarded(Result abort, Step&& step, Keep&& keep) noexcept {
    try {
        return std::forward<Step>(step)();
    } catch (...) {
        std::forward<Keep>(keep)(std::current_exception());
        return abort;
    }
}

} // namespace update
