#pragma once

// Whether the standard error output goes to a terminal (on Windows: a console), where a line
// rewritten in place for progress is read by a person rather than stored in a log.
namespace platform {

bool StandardErrorIsTerminal();

} // namespace platform
