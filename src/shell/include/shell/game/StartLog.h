#pragma once

#include <QLoggingCategory>

// How Play started the game: the runner, the Wine prefix, what a runner said when it failed.
Q_DECLARE_LOGGING_CATEGORY(lcStart)
