/*
 * Defines the logging category that filter rules address as `launcher.update`.
 */
#include "update/core/UpdateLog.h"

Q_LOGGING_CATEGORY(lcUpdate, "launcher.update")
