#include "sqlite_migration.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "lib/json_read.hpp"

namespace velmora::cli {

using json = nlohmann::json;

namespace {

fw::Result<SqliteMigrationProgress> from_parts(const json& tag, const std::optional<json>& value) {
  if (!tag.is_string()) return json_read::invalid_type(tag, "variant identifier");
  const auto& name = tag.get_ref<const std::string&>();
  if (name == "InProgress") {
    if (!value) return json_read::missing_field("value");
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0 ||
        value->get<std::int64_t>() > 255) {
      return json_read::invalid_type(*value, "u8");
    }
    return SqliteMigrationProgress{MigrationInProgress{value->get<std::uint8_t>()}};
  }
  if (name == "Done") {
    if (value && !value->is_null()) return json_read::invalid_type(*value, "unit");
    return SqliteMigrationProgress{MigrationDone{}};
  }
  return json_read::unknown_variant(name, {"InProgress", "Done"});
}

}  // namespace

std::string serialize_migration_progress(const SqliteMigrationProgress& progress) {
  if (const auto* step = std::get_if<MigrationInProgress>(&progress)) {
    return R"({"type":"InProgress","value":)" + std::to_string(step->percent) + "}";
  }
  return R"({"type":"Done"})";
}

fw::Result<SqliteMigrationProgress> deserialize_migration_progress(std::string_view text) {
  // The parsed object keeps only the last of repeated keys, so count them while parsing.
  int type_keys = 0;
  int value_keys = 0;
  auto count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      type_keys += key == "type";
      value_keys += key == "value";
    }
    return true;
  };
  json value = json::parse(text, count_keys, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fw::fail("payload is not JSON");

  if (value.is_array()) {
    if (value.size() != 2) {
      return json_read::invalid_length(value.size(),
                                       "adjacently tagged enum SqliteMigrationProgress");
    }
    return from_parts(value[0], value[1]);
  }
  if (!value.is_object()) {
    return json_read::invalid_type(value, "adjacently tagged enum SqliteMigrationProgress");
  }
  if (type_keys > 1) return fw::fail("duplicate field `type`");
  if (value_keys > 1) return fw::fail("duplicate field `value`");
  auto tag = value.find("type");
  if (tag == value.end()) return json_read::missing_field("type");
  auto content = value.find("value");
  return from_parts(*tag, content == value.end() ? std::nullopt : std::optional<json>(*content));
}

TypeDescription describe_migration_progress() {
  TypeDescription type{"SqliteMigrationProgress", "velmora_command_lib::cli::sqlite_migration",
                       TypeDescription::Kind::TaggedEnum};
  type.tag = "type";
  type.content = "value";
  type.variants = {{"InProgress", "InProgress", "number"}, {"Done", "Done", ""}};
  return type;
}

}  // namespace velmora::cli
