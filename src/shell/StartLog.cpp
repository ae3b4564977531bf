/*
 * Defines the logging category that start messages are filtered by.
 */
#include "shell/StartLog.h"

Q_LOGGING_CATEGORY(lcStart, "launcher.start")
