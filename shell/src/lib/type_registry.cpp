/*
 * Keeps type descriptions in the order they were added, unique by name alone, and renders a single
 * description as a TypeScript type declaration.
 */
#include "type_registry.hpp"

namespace velmora {

bool TypeCollection::add(TypeDescription type) {
  if (find(type.name) != nullptr) return false;
  types_.push_back(std::move(type));
  return true;
}

// The pointer refers into the vector's storage, so a later successful `add` can invalidate it; use
// it before adding more types.
const TypeDescription* TypeCollection::find(const std::string& name) const {
  for (const auto& type : types_) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

std::string render_typescript(const TypeDescription& type) {
  std::string body;
  switch (type.kind) {
    case TypeDescription::Kind::Record:
      body = "{ ";
      for (const auto& field : type.fields)
        body += field.json_key + ": " + field.binding_type + "; ";
      body += "}";
      break;
    case TypeDescription::Kind::EmptyRecord:
      body = "null";
      break;
    case TypeDescription::Kind::UnitEnum:
    case TypeDescription::Kind::TaggedEnum:
    case TypeDescription::Kind::StringEnum:
      // Variants are joined into a union. With tag "kind" and content "data", a bare A and a B
      // holding a number give `{ kind: "A" } | { kind: "B"; data: number }`; a StringEnum gives
      // `"A" | "B"`.
      for (std::size_t i = 0; i < type.variants.size(); ++i) {
        const auto& variant = type.variants[i];
        if (i > 0) body += " | ";
        if (type.kind == TypeDescription::Kind::StringEnum) {
          body += "\"" + variant.json_name + "\"";
          continue;
        }
        body += "{ " + type.tag + ": \"" + variant.json_name + "\"";
        if (!variant.content_type.empty())
          body += "; " + type.content + ": " + variant.content_type;
        body += " }";
      }
      break;
  }
  return "export type " + type.name + " = " + body + ";";
}

}  // namespace velmora
