/*
 * Answers the page's calls on paths, events, images and menus. Each call method picks a command by
 * name, checks its arguments with the shared helpers and resolves or rejects the responder; a
 * command no branch takes is rejected at the end. Paths are worked on as text, without looking at
 * the disk. Images and menu items live in the shared resource table, and the page names them by
 * the resource id it got on creation.
 */
#include "shell/core_modules.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace vexmoor {

namespace fs = std::filesystem;

namespace {

std::string unsupported(const std::string& module, const std::string& command) {
  return "command " + command + " of plugin " + module + " is not available on this platform";
}

std::string invalid(const std::string& command, const char* key) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`";
}

// Treats a JSON null like a missing key and gives nullptr for both, as it does when the arguments
// are not an object. The pointer leads into call.args and is valid only as long as the call is.
const Json* arg(const CommandCall& call, const char* key) {
  if (!call.args.is_object()) return nullptr;
  const auto it = call.args.find(key);
  return it == call.args.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text(const CommandCall& call, const char* key) {
  const Json* value = arg(call, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Accepts only numbers stored as integers: 3 passes, 3.0 and "3" do not.
std::optional<int64_t> integer(const CommandCall& call, const char* key) {
  const Json* value = arg(call, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

// A path's text with "." and ".." steps taken out, and no trailing separator (but "/").
std::string normal(const fs::path& path) {
  // "/a/./b/../c/" becomes "/a/c/" and then, without its trailing separator, "/a/c". Links are not
  // followed, so the result may name another place than the disk would.
  std::string out = path.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // An empty path stays empty through lexically_normal, and "." is its normal form here.
  return out.empty() ? "." : out;
}

// Event names as the framework takes them: letters, digits, "-", "/", ":" and "_".
bool validEventName(const std::string& name) {
  // Spelled out as ASCII ranges because std::isalnum depends on the locale. The empty name is
  // tested apart, since all_of is true for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

void PathModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "join" || command == "resolve") {
    const Json* paths = arg(call, "paths");
    if (!paths || !paths->is_array()) return responder.reject(invalid(command, "paths"));
    fs::path joined;
    for (const Json& part : *paths) {
      if (!part.is_string()) return responder.reject(invalid(command, "paths"));
      // An absolute part replaces what was joined before it: "/a" and "b" give "/a/b", but "/a"
      // and "/b" give "/b". An empty list makes join answer "." and resolve refuse.
      joined /= part.get<std::string>();
    }
    // Nothing is resolved against a folder of the machine: the page is told none.
    if (command == "resolve" && !joined.is_absolute())
      return responder.reject("cannot resolve a relative path: the page is given no working folder");
    return responder.resolve(normal(joined));
  }
  // Stands before the check of "path", so the caller gets this reason whatever arguments it sent.
  if (command == "resolve_directory") return responder.reject("the page is given no folder of this machine");
  const auto path = text(call, "path");
  if (!path) return responder.reject(invalid(command, "path"));
  const fs::path p(*path);
  if (command == "normalize") return responder.resolve(path->empty() ? std::string(".") : normal(p));
  if (command == "is_absolute") return responder.resolve(p.is_absolute());
  // The last step of the path, as written (a trailing separator ignored).
  const fs::path last = fs::path(normal(p)).filename();
  if (command == "basename") {
    std::string name = last.string();
    // The ending is compared as plain text, dot included: "clip.mp4" with ".mp4" gives "clip",
    // with "mp4" it gives "clip.". The size test keeps a name that consists only of the ending, so
    // ".mp4" stays whole.
    if (const auto ext = text(call, "ext"); ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
      name.resize(name.size() - ext->size());
    if (name.empty() || name == "." || name == "/") return responder.reject("the path has no last step: " + *path);
    return responder.resolve(name);
  }
  if (command == "extname") {
    const std::string ext = last.extension().string();
    // The extension carries its dot, so a size below 2 means none, or a name that ends in a bare
    // dot. "a.tar.gz" answers "gz", and a name like ".profile" counts as having no extension.
    if (ext.size() < 2) return responder.reject("the path has no extension: " + *path);
    return responder.resolve(ext.substr(1));
  }
  if (command == "dirname") {
    // A relative path of one step, such as "clip.mp4", has an empty parent and is refused, while
    // "/" is its own parent and answers "/".
    const fs::path parent = fs::path(normal(p)).parent_path();
    if (parent.empty()) return responder.reject("the path has no parent: " + *path);
    return responder.resolve(parent.string());
  }
  responder.reject(unsupported("path", command));
}

// ---------------------------------------------------------------------------------------------------------

void EventModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  // Checked ahead of the command name, so each command of this module needs a valid event.
  const auto event = text(call, "event");
  if (!event || !validEventName(*event))
    return responder.reject("invalid args `event` for command `" + command +
                            "`: event names hold only letters, digits, -, /, : and _");
  // Guards next_ and listeners_. The check above reads only the call and needs no lock.
  std::lock_guard lock(mutex_);
  if (command == "listen") {
    if (!integer(call, "handler")) return responder.reject(invalid(command, "handler"));
    // The counter only moves up, so an id freed by unlisten is not handed to a later listener.
    const int id = next_++;
    listeners_[id] = *event;
    return responder.resolve(id);
  }
  if (command == "unlisten") {
    const auto id = integer(call, "eventId");
    if (!id) return responder.reject(invalid(command, "eventId"));
    const auto it = listeners_.find(static_cast<int>(*id));
    // Removes the listener only if the id was given out for this same event name. Otherwise
    // nothing changes and the call still resolves, so unlistening twice does no harm.
    if (it != listeners_.end() && it->second == *event) listeners_.erase(it);
    return responder.resolve(nullptr);
  }
  if (command == "emit") return responder.resolve(nullptr);
  if (command == "emit_to") {
    if (!arg(call, "target")) return responder.reject(invalid(command, "target"));
    return responder.resolve(nullptr);
  }
  responder.reject(unsupported("event", command));
}

// ---------------------------------------------------------------------------------------------------------

namespace {}  // namespace

void ImageModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "new") {
    const auto width = integer(call, "width");
    const auto height = integer(call, "height");
    if (!width || *width <= 0 || *width > 16384) return responder.reject(invalid(command, "width"));
    if (!height || *height <= 0 || *height > 16384) return responder.reject(invalid(command, "height"));
    auto image = std::make_shared<ImageModule::Image>();
    image->width = *width;
    image->height = *height;
    // Multiplied as 64-bit integers after both sides are bounded: the largest result, 16384 ×
    // 16384 × 4 = 1073741824, cannot overflow.
    const size_t wanted = static_cast<size_t>(*width * *height * 4);
    // Pixels arrive either as the raw body of the call or as a JSON array of numbers. The body
    // wins when both are there.
    if (!call.payload.empty()) {
      image->rgba.assign(call.payload.begin(), call.payload.end());
    } else {
      const Json* rgba = arg(call, "rgba");
      if (!rgba || !rgba->is_array()) return responder.reject(invalid(command, "rgba"));
      image->rgba.reserve(rgba->size());
      for (const Json& byte : *rgba) {
        // The type is tested first because get() throws on a value that is no number, and the
        // range before the cast, which would turn 256 into 0.
        if (!byte.is_number_integer() || byte.get<int64_t>() < 0 || byte.get<int64_t>() > 255)
          return responder.reject(invalid(command, "rgba"));
        image->rgba.push_back(static_cast<uint8_t>(byte.get<int64_t>()));
      }
    }
    // Both ways of sending pixels meet here, so a stored image always holds exactly four bytes a
    // pixel: 2 × 2 needs 16.
    if (image->rgba.size() != wanted)
      return responder.reject("the pixels are " + std::to_string(image->rgba.size()) +
                              " bytes, not width × height × 4 = " + std::to_string(wanted));
    return responder.resolve(images_.add(*resources_, std::move(image)));
  }
  if (command == "from_bytes" || command == "from_path")
    return responder.reject("this shell makes images from RGBA pixels only (plugin:image|new)");
  const auto rid = integer(call, "rid");
  const auto image = rid ? images_.get(*resources_, static_cast<int>(*rid)) : nullptr;
  // A missing id and an unknown id both leave image null; rid tells which of the two the message
  // should name.
  if (!image) return responder.reject(rid ? "no such image: " + std::to_string(*rid) : invalid(command, "rid"));
  if (command == "size") return responder.resolve(Json{{"width", image->width}, {"height", image->height}});
  // Answers a JSON array with one number for each byte, the same form "new" accepts in "rgba".
  if (command == "rgba") return responder.resolve(Json(image->rgba));
  responder.reject(unsupported("image", command));
}

// ---------------------------------------------------------------------------------------------------------

struct MenuModule::Item {
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  // The item's own id in the resource table, kept here so that entry() can name an item reached
  // through its parent. It is 0 until the table has taken the item.
  int rid = 0;
  // Shared with the resource table and possibly with other menus, so a change to an item shows
  // wherever it is listed.
  std::vector<std::shared_ptr<Item>> items;  // of a menu or submenu
};

namespace {

using Item = MenuModule::Item;

const std::vector<std::string> kKinds = {"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"};

// The order is id in the table, then the item's own id, then kind. The pair the page sends back
// holds only the first and the last.
Json entry(const Item& item) { return Json::array({item.rid, item.id, item.kind}); }

}  // namespace

void MenuModule::call(const std::string& command, const CommandCall& call, Responder responder) {
  // Held to the end of the call, because items are changed in place through shared pointers that
  // other calls can reach too.
  std::lock_guard lock(mutex_);
  // Gives null for an unknown id or a value of another shape. The kind in a pair is not compared
  // with the item's own, so only the number decides.
  const auto find = [&](const Json& value) -> std::shared_ptr<Item> {
    // [rid, kind] as the page names an item, or the rid alone.
    const Json& rid = value.is_array() && !value.empty() ? value[0] : value;
    return rid.is_number_integer() ? items_.get(*resources_, rid.get<int>()) : nullptr;
  };
  if (command == "new" || command == "create_default") {
    const auto kind = command == "create_default" ? std::optional<std::string>("Menu") : text(call, "kind");
    if (!kind || std::find(kKinds.begin(), kKinds.end(), *kind) == kKinds.end())
      return responder.reject(invalid(command, "kind"));
    // The reference below needs an object that outlives the statement, hence a static one for
    // calls without options.
    static const Json kNone = Json::object();
    const Json* given = arg(call, "options");
    const Json& options = given && given->is_object() ? *given : kNone;
    auto item = std::make_shared<Item>();
    item->kind = *kind;
    // contains() comes first because reading a missing key of a const Json is undefined. The
    // counter advances only when the page gives no id of its own.
    item->id = options.contains("id") && options["id"].is_string() ? options["id"].get<std::string>()
                                                                   : "menu-" + std::to_string(nextId_++);
    if (options.contains("text") && options["text"].is_string()) item->text = options["text"].get<std::string>();
    if (options.contains("enabled") && options["enabled"].is_boolean()) item->enabled = options["enabled"].get<bool>();
    if (options.contains("checked") && options["checked"].is_boolean()) item->checked = options["checked"].get<bool>();
    if (options.contains("accelerator") && options["accelerator"].is_string())
      item->accelerator = options["accelerator"].get<std::string>();
    if (options.contains("items") && options["items"].is_array()) {
      for (const Json& child : options["items"]) {
        auto found = find(child);
        if (!found) return responder.reject(invalid(command, "items"));
        item->items.push_back(std::move(found));
      }
    }
    // Added last, so a refused child leaves no half-built item in the table. The table's id is
    // then written back into the item for entry().
    item->rid = items_.add(*resources_, item);
    return responder.resolve(Json::array({item->rid, item->id}));
  }
  if (command.ends_with("_for_nsapp")) return responder.reject(unsupported("menu", command));
  if (command == "popup" || command == "set_as_app_menu" || command == "set_as_window_menu")
    return responder.reject("this shell shows no native menu");
  const auto rid = integer(call, "rid");
  const auto item = rid ? items_.get(*resources_, static_cast<int>(*rid)) : nullptr;
  if (!item) return responder.reject(rid ? "no such menu item: " + std::to_string(*rid) : invalid(command, "rid"));
  const bool holds = item->kind == "Menu" || item->kind == "Submenu";
  // Collects the named items before anything is changed, so one bad entry refuses the whole list.
  // The item itself is refused too: holding a shared pointer to itself, it would never be freed.
  const auto children = [&](const char* key) -> std::optional<std::vector<std::shared_ptr<Item>>> {
    const Json* list = arg(call, key);
    std::vector<std::shared_ptr<Item>> out;
    if (!list) return std::nullopt;
    // One item, or a list of them.
    const bool many = list->is_array() && !list->empty() && list->at(0).is_array();
    // [3, "Check"] starts with a number and is one item; [[3, "Check"], [4, "Icon"]] starts with
    // an array and is a list. A list must therefore hold pairs: [3, 4] is read as item 3 alone. An
    // empty list is taken as one item, which find() does not know, and is refused.
    for (const Json& value : many ? *list : Json::array({*list})) {
      auto found = find(value);
      if (!found || found == item) return std::nullopt;
      out.push_back(std::move(found));
    }
    return out;
  };
  if (command == "items") {
    if (!holds) return responder.reject("a " + item->kind + " holds no items");
    Json list = Json::array();
    for (const auto& child : item->items) list.push_back(entry(*child));
    return responder.resolve(list);
  }
  if (command == "append" || command == "prepend" || command == "insert") {
    if (!holds) return responder.reject("a " + item->kind + " holds no items");
    const auto added = children("items");
    if (!added) return responder.reject(invalid(command, "items"));
    size_t at = command == "append" ? item->items.size() : 0;
    if (command == "insert") {
      const auto position = integer(call, "position");
      // The position may equal the size, which inserts at the end: with three items 0 to 3 are
      // valid here, but only 0 to 2 in remove_at.
      if (!position || *position < 0 || static_cast<size_t>(*position) > item->items.size())
        return responder.reject(invalid(command, "position"));
      at = static_cast<size_t>(*position);
    }
    // The new items keep their order, so prepending a and b to a list of c gives a, b, c.
    item->items.insert(item->items.begin() + static_cast<std::ptrdiff_t>(at), added->begin(), added->end());
    return responder.resolve(nullptr);
  }
  if (command == "remove") {
    const auto removed = children("item");
    if (!removed || removed->size() != 1) return responder.reject(invalid(command, "item"));
    // Compares pointers and takes out every listing of the item; one that is not there is no
    // error. Only this list changes, and the item stays in the resource table.
    std::erase(item->items, removed->front());
    return responder.resolve(nullptr);
  }
  if (command == "remove_at") {
    const auto position = integer(call, "position");
    // A position out of range resolves with null, meaning that nothing was removed, where insert
    // refuses it.
    if (!position || *position < 0 || static_cast<size_t>(*position) >= item->items.size())
      return responder.resolve(nullptr);
    // Copied before the erase, which drops the list's pointer and shifts the later items into its
    // place.
    const auto removed = item->items[static_cast<size_t>(*position)];
    item->items.erase(item->items.begin() + static_cast<std::ptrdiff_t>(*position));
    return responder.resolve(entry(*removed));
  }
  if (command == "get") {
    const auto id = text(call, "id");
    if (!id) return responder.reject(invalid(command, "id"));
    // Looks at direct children only, not inside submenus. Ids are not kept unique, so the first
    // match wins; none gives null.
    for (const auto& child : item->items)
      if (child->id == *id) return responder.resolve(entry(*child));
    return responder.resolve(nullptr);
  }
  if (command == "text") return responder.resolve(item->text);
  if (command == "is_enabled") return responder.resolve(item->enabled);
  if (command == "is_checked") return responder.resolve(item->checked);
  if (command == "set_text") {
    const auto value = text(call, "text");
    if (!value) return responder.reject(invalid(command, "text"));
    item->text = *value;
    return responder.resolve(nullptr);
  }
  if (command == "set_enabled" || command == "set_checked") {
    const char* key = command == "set_enabled" ? "enabled" : "checked";
    const Json* value = arg(call, key);
    if (!value || !value->is_boolean()) return responder.reject(invalid(command, key));
    if (command == "set_checked" && item->kind != "Check") return responder.reject("a " + item->kind + " has no check");
    (command == "set_enabled" ? item->enabled : item->checked) = value->get<bool>();
    return responder.resolve(nullptr);
  }
  if (command == "set_accelerator") {
    const Json* value = arg(call, "accelerator");
    // arg() turns null into a missing value, so null or no key at all clears the accelerator, and
    // only a value of another type is refused.
    if (value && !value->is_string()) return responder.reject(invalid(command, "accelerator"));
    item->accelerator = value ? value->get<std::string>() : std::string();
    return responder.resolve(nullptr);
  }
  if (command == "set_icon") return responder.resolve(nullptr);  // no native menu shows it
  responder.reject(unsupported("menu", command));
}

}  // namespace vexmoor
