// The forms of an application's name that the executable lookup tries, in the order it tries
// them: the name as written, then its underscore and compact spellings, each with and without
// ".exe", and the known aliases of one editor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/paths.hpp"

namespace velmora::desktop {

// Its ASCII letters and digits, letters lowercased; everything else dropped.
std::string normalize_app_name(std::string_view text);
// Its ASCII letters and digits, case unchanged.
std::string alnum_app_name(std::string_view text);

// Appends the trimmed candidate unless it is empty or equals an entry ignoring ASCII case
// (the entry then keeps its own letter case).
void push_unique_candidate(std::vector<std::string>& candidates, std::string_view candidate);

// The names `where` is run for, from the trimmed name; at most ten, none for an empty name.
std::vector<std::string> app_candidates(std::string_view trimmed_name);

// The executable file names the registered application paths are looked up under: each
// candidate's file name, with ".exe" unless it ends so already, no two equal ignoring case.
std::vector<std::string> executable_names(const std::vector<std::string>& candidates,
                                          const os::PathRules& paths);

}  // namespace velmora::desktop
