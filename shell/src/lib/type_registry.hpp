// Descriptions of the records that cross into the page, from which the interface's typed
// bindings are rendered. Each type is described once, under its name and module path.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct FieldDescription {
  std::string name;          // as declared in the shell
  std::string json_key;      // as written in JSON
  std::string binding_type;  // the TypeScript type of the value
};

struct VariantDescription {
  std::string name;          // as declared in the shell
  std::string json_name;     // the tag's value in JSON
  std::string content_type;  // the TypeScript type of the content; empty for none
};

struct TypeDescription {
  enum class Kind { Record, EmptyRecord, UnitEnum, TaggedEnum, StringEnum };

  std::string name;
  std::string module;
  Kind kind = Kind::Record;
  std::vector<FieldDescription> fields;
  std::vector<VariantDescription> variants;
  std::string tag;      // UnitEnum and TaggedEnum: the key holding the variant's name
  std::string content;  // TaggedEnum: the key holding the variant's content
};

class TypeCollection {
 public:
  // Adds `type` unless a type of that name is there already; answers whether it was added.
  bool add(TypeDescription type);
  const TypeDescription* find(const std::string& name) const;
  const std::vector<TypeDescription>& types() const { return types_; }

 private:
  std::vector<TypeDescription> types_;
};

// "export type Name = ...;" for one description.
std::string render_typescript(const TypeDescription& type);

}  // namespace velmora
