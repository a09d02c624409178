/*
 * Checks the string handling that turns one application name into the ordered spellings a lookup
 * tries, and the helpers that add to such a list, reduce names to letters and digits, and pick out
 * the executables. Whole lists are compared, order included, because the order decides which
 * program is found first.
 */
#include "desktop/names.hpp"

#include <gtest/gtest.h>

namespace velmora::desktop {
namespace {

using Names = std::vector<std::string>;

TEST(AppNames, CandidatesInTrialOrder) {
  struct Case {
    std::string name;
    Names candidates;
  };
  // The trimmed name comes first, then its lower-case form with underscores, then the one without
  // separators, each followed by its .exe form unless it already ends so. Forms equal but for case
  // are dropped, which leaves "Code" with two. A dot becomes an underscore too, so
  // "sublime_text_exe" gets a second .exe. The "subl" names are added for both spellings with a
  // space, not for "Sublime_Text.exe".
  const Case cases[] = {
      {"code", {"code", "code.exe"}},
      {"Code", {"Code", "Code.exe"}},
      {"Visual Studio Code",
       {"Visual Studio Code", "Visual Studio Code.exe", "visual_studio_code",
        "visual_studio_code.exe", "visualstudiocode", "visualstudiocode.exe"}},
      {"Sublime Text",
       {"Sublime Text", "Sublime Text.exe", "sublime_text", "sublime_text.exe", "sublimetext",
        "sublimetext.exe", "subl", "subl.exe"}},
      {"sublime text.exe",
       {"sublime text.exe", "sublime_text_exe", "sublime_text_exe.exe", "sublimetextexe",
        "sublimetextexe.exe", "subl", "subl.exe", "sublime_text", "sublime_text.exe"}},
      {"Sublime_Text.exe",
       {"Sublime_Text.exe", "sublime_text_exe", "sublime_text_exe.exe", "sublimetextexe",
        "sublimetextexe.exe"}},
      {"Notepad.EXE",
       {"Notepad.EXE", "notepad_exe", "notepad_exe.exe", "notepadexe", "notepadexe.exe"}},
      {"\xE8\xAE\xB0\xE4\xBA\x8B\xE6\x9C\xAC",
       {"\xE8\xAE\xB0\xE4\xBA\x8B\xE6\x9C\xAC", "\xE8\xAE\xB0\xE4\xBA\x8B\xE6\x9C\xAC.exe"}},
      // The trimmed name of "\" my-tool \"" keeps its inner spaces; the base loses them.
      {" my-tool ", {"my-tool", "my-tool.exe", "my_tool", "my_tool.exe", "mytool", "mytool.exe"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_candidates(c.name), c.candidates) << c.name;
}

TEST(AppNames, PushUniqueCandidateTrimsAndDropsCaseDuplicates) {
  Names list = {"Code"};
  for (const char* ignored : {"  \"\" ", "code", "\"CODE\"", ""}) {
    push_unique_candidate(list, ignored);
  }
  EXPECT_EQ(list, Names{"Code"});
  // The literal is split because "d" is a hex digit and would be read as part of the escape before
  // it.
  push_unique_candidate(list,
                        "\xC3\x89"
                        "diteur");  // É
  push_unique_candidate(list,
                        "\xC3\xA9"
                        "diteur");  // é differs outside ASCII
  // Spaces inside the quotes survive: the quotes come off, but the text within is not trimmed
  // again.
  push_unique_candidate(list, "\" spaced \"");
  EXPECT_EQ(list, (Names{"Code",
                         "\xC3\x89"
                         "diteur",
                         "\xC3\xA9"
                         "diteur",
                         " spaced "}));
}

TEST(AppNames, NormalizedAndCompactForms) {
  EXPECT_EQ(normalize_app_name("Visual Studio Code 2.0!"), "visualstudiocode20");
  EXPECT_EQ(alnum_app_name("Visual Studio-Code"), "VisualStudioCode");
  // Both bytes of each é are dropped, since only ASCII letters and digits are kept.
  EXPECT_EQ(normalize_app_name("\xC3\xA9t\xC3\xA9"), "t");
}

TEST(AppNames, ExecutableNamesTakeFileNamesWithExe) {
  EXPECT_EQ(executable_names(app_candidates("Visual Studio Code"), os::kWindowsPaths),
            (Names{"Visual Studio Code.exe", "visual_studio_code.exe", "visualstudiocode.exe"}));
  EXPECT_EQ(executable_names(app_candidates("Code"), os::kWindowsPaths), Names{"Code.exe"});
  // The path shrinks to its file name, and .EXE counts in any case. The other forms were made from
  // the whole path, so they carry its folder names.
  EXPECT_EQ(executable_names(app_candidates("C:\\Tools\\Missing.EXE"), os::kWindowsPaths),
            (Names{"Missing.EXE", "c_tools_missing_exe.exe", "ctoolsmissingexe.exe"}));
}

}  // namespace
}  // namespace velmora::desktop
