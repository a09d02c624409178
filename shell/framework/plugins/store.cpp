// The settings-store plugin: JSON key-value files below the application's data folder, each
// handed to the page as a resource id.
#include <mutex>

#include "framework/desktop.hpp"
#include "plugins.hpp"

namespace velmora::fw::plugins {

namespace {

namespace fs = std::filesystem;

// Gives each opened store file a numeric id: open registers it, and later commands carry the id as
// "rid" so that handle can find the store. The mutex guards the id table and the counter, not what
// the stores hold. Ids are not reused or withdrawn, so one stays valid as long as the plugin
// lives.
class StorePlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  bool handle(PluginCall& call) override {
    if (call.command == "load" || call.command == "get_store") {
      open(call, call.command == "load");
      return true;
    }
    // The name is checked before "rid" is read, so that an unknown command returns false instead
    // of being rejected for a missing id.
    static const std::set<std::string_view> kOnStore = {"get",     "set",    "has",    "delete",
                                                        "clear",   "reset",  "keys",   "values",
                                                        "entries", "length", "reload", "save"};
    if (!kOnStore.contains(call.command)) return false;
    auto rid = number_argument(call, "rid");
    // The comma expression rejects and then returns true: a command that failed still counts as
    // handled.
    if (!rid) return plugins::reject(call, rid.error().message), true;
    // The shared pointer is copied under the lock and used after it is released, so a slow save of
    // one store does not hold up calls to others.
    std::shared_ptr<SettingsStore> store;
    {
      std::lock_guard lock(mutex_);
      auto found = resources_.find(*rid);
      if (found != resources_.end()) store = found->second;
    }
    if (!store)
      return plugins::reject(call, "resource id " + std::to_string(*rid) + " is invalid"), true;
    on_store(call, *store);
    return true;
  }

 private:
  // A store path names a file below the data folder: relative, without "..".
  static Result<fs::path> resolve(PluginCall& call) {
    auto text = text_argument(call, "path");
    if (!text) return text.error();
    fs::path relative(*text);
    bool escapes = relative.empty() || relative.is_absolute();
    // Whole path components are compared, so "a/../b.json" is refused while "a..b.json" passes.
    for (const auto& part : relative) escapes = escapes || part == "..";
    if (escapes) return fail("store path must stay inside the application's data folder: " + *text);
    auto base = call.request.app->paths().app_data_dir();
    if (!base) return base.error();
    // Normalizing makes "./a.json" and "a.json" the same path, which open relies on to recognize a
    // store that already has an id.
    return (*base / relative).lexically_normal();
  }

  // A path already open answers with its existing id for both commands. Otherwise "load" opens the
  // store, while "get_store" answers null and opens nothing.
  void open(PluginCall& call, bool load) {
    auto path = resolve(call);
    if (!path) return plugins::reject(call, path.error().message);
    // Held from the search to the insertion, so two loads of one path cannot both miss it and
    // register two ids.
    std::lock_guard lock(mutex_);
    for (const auto& [rid, store] : resources_) {
      if (store->path() == *path) return resolve_json(call, rid);
    }
    if (!load) return resolve_null(call);
    auto store = call.request.app->stores().open(*path);
    if (!store) return plugins::reject(call, store.error().message);
    std::uint64_t rid = next_rid_++;
    resources_[rid] = *store;
    resolve_json(call, rid);
  }

  static void on_store(PluginCall& call, SettingsStore& store) {
    const std::string_view command = call.command;
    auto key = [&call]() { return text_argument(call, "key"); };
    if (command == "get") {
      auto name = key();
      if (!name) return plugins::reject(call, name.error().message);
      auto value = store.get(*name);
      // The second element tells a missing key from a stored null: [null,false] against
      // [null,true]. The pair goes straight to the responder because resolve_json takes the plain
      // json type, which would sort the keys of nested objects.
      nlohmann::ordered_json pair =
          nlohmann::ordered_json::array({value ? *value : nullptr, value.has_value()});
      return call.request.responder.resolve(pair.dump());
    }
    if (command == "set") {
      auto name = key();
      if (!name) return plugins::reject(call, name.error().message);
      store.set(*name, nlohmann::ordered_json(argument(call, "value")));
      return resolve_null(call);
    }
    if (command == "has" || command == "delete") {
      auto name = key();
      if (!name) return plugins::reject(call, name.error().message);
      return resolve_json(call, command == "has" ? store.has(*name) : store.erase(*name));
    }
    // No default values are kept here, so "reset" has the same effect as "clear".
    if (command == "clear" || command == "reset") {
      store.clear();
      return resolve_null(call);
    }
    if (command == "reload") {
      store.reload();
      return resolve_null(call);
    }
    if (command == "save") {
      auto saved = store.save();
      if (!saved) return plugins::reject(call, saved.error().message);
      return resolve_null(call);
    }
    // The names let through by handle leave just "length", "keys", "values" and "entries" at this
    // point. They work on one snapshot; {"a":1} gives 1, ["a"], [1] and [["a",1]] in that order.
    auto all = store.snapshot();
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    if (command == "length") return resolve_json(call, all.size());
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (command == "keys") answer.push_back(it.key());
      if (command == "values") answer.push_back(it.value());
      if (command == "entries") answer.push_back({it.key(), it.value()});
    }
    // The replace handler puts a substitute character where a string holds invalid UTF-8; the
    // default handler would throw.
    call.request.responder.resolve(
        answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<SettingsStore>> resources_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() {
  return std::make_unique<StorePlugin>();
}

}  // namespace velmora::fw::plugins
