#pragma once

#include "update/core/File.h"

#include <vector>

namespace update {

struct DepotRelease;
class RunContext;

// Brings the entries of `list` (the outdated entries after the local check, ended by a
// terminator) that `depot` carries up to date from its chunks: the chunks the player already
// has, in the installed version of each file and in any other installed file the chunk index
// knows, are copied; only the others are fetched (DepotLayout.h), each checked against its
// name and kept in the kept folder until its files are written, so that a stopped or killed run
// loses no more than the chunks in flight. Every file is written as the decoding sink writes
// one: part file, MD5 and SHA-256, rename.
//
// On return `list` holds what is left for the .bz2 route: the entries the depot does not carry
// and those whose chunk list or chunks the server lacks (404), ended by a terminator; empty
// when nothing is left. `wrote` says whether the depot wrote any file. False when the run
// failed (the player was told) or was stopped.
bool UpdateFromDepot(RunContext& run, const DepotRelease& depot, std::vector<File>& list,
                     bool* wrote);

} // namespace update
