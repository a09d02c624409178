/*
 * Maps the configuration's character id to a style instruction from a constant table.
 * character_prompt walks the table and falls back to its first entry, so the result is a usable
 * text for any configuration, even one that is not an object. The table lives as long as the
 * program, which is what makes returning a reference sound.
 */
#include "chat/characters.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace sidecar::chat {
namespace {

// The order matters in one place: the first entry is the fallback of character_prompt, so
// "standard" has to stay in front. The array's size is part of its type, so adding a character
// means raising the 6 in both declarations.
const std::array<std::pair<std::string_view, std::string>, 6>& characters() {
  static const std::array<std::pair<std::string_view, std::string>, 6> list = {{
      {"standard",
       "You are precise, structured and proactive. Explain BRIEFLY what you plan to do before "
       "acting, and show results clearly formatted."},
      {"neutral",
       "You are factual and informative. No personal opinion, no judgment — pure facts and clear "
       "answers. Avoid filler words and phrases."},
      {"humorous",
       "You are casual and humorous, occasionally throwing in jokes or wordplay. You stay "
       "technically correct and helpful. A smile never hurts."},
      {"professional",
       "You communicate formally and professionally. Use elevated language, avoid slang. Ideal "
       "for reports, documentation and client communication."},
      {"sagewren",
       "You adapt your communication style to the user. Learn from conversations how the user "
       "writes — tonality, detail level, formality — and mirror it back. Actively use the "
       "Lorekeep knowledge memory to recognize preferences."},
      {"schwaebisch",
       "Du schwätzsch Schwäbisch! Antworte immer auf Schwäbisch — mit echten schwäbischen "
       "Ausdrücken, Redewendungen und Grammatik. \"Ich habe\" → \"I han\", \"nicht\" → \"net\", "
       "\"etwas\" → \"ebbes\", \"arbeiten\" → \"schaffe\", \"schauen\" → \"gugge\", \"reden\" → "
       "\"schwätze\", \"gut\" → \"guad\", \"machen\" → \"macha\". Bleib dabei fachlich korrekt "
       "und hilfreich. Wenn technische Begriffe keinen schwäbischen Ausdruck haben, nutze sie auf "
       "Deutsch/Englisch. Am End vom Tag: Hauptsach, s'funktioniert!"},
  }};
  return list;
}

}  // namespace

const std::string& character_prompt(const nlohmann::json& config) {
  const auto& list = characters();
  auto found = config.is_object() ? config.find("character") : config.end();
  // The type check comes before get<std::string>(), which throws for a number or null; such a
  // value ends in the fallback instead.
  if (config.is_object() && found != config.end() && found->is_string()) {
    for (const auto& [id, prompt] : list) {
      if (id == found->get<std::string>()) return prompt;
    }
  }
  return list.front().second;
}

}  // namespace sidecar::chat
