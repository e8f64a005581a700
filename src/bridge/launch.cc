#include "bridge/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bridge/nodes_setting.h"
#include "bridge/synchronet_store.h"
#include "pc/machine.h"
#include "records/node_record.h"

namespace bridge {
namespace {

constexpr char kBullet = '\xFE';  // the square bullet of code page 437, as the kit's own messages

std::string Bulleted(const std::string& text) { return std::string(1, kBullet) + " " + text; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::optional<std::string> EnvValue(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      return e.substr(name.size() + 1);
  return std::nullopt;
}

void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (std::string& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0) {
      e = name + "=" + value;
      return;
    }
  env.push_back(name + "=" + value);
}

// A node number as the kit takes one: decimal, or hexadecimal after "$".
std::optional<int> NodeNumber(const std::string& s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  bool hex = s[0] == '$';
  if (hex && s.size() == 1) return std::nullopt;
  int v = 0;
  for (std::size_t i = hex ? 1 : 0; i < s.size(); ++i) {
    char c = s[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F'                                 ? c - 'A' + 10
                                                                              : -1;
    if (digit < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + digit;
  }
  if (v < 1 || v > 255) return std::nullopt;
  return v;
}

// The drop file's bytes: a regular file, read whole up to one byte past
// what a drop file can be.  Opened without waiting (a FIFO named there must
// not hold the door) and closed at once, before any descriptor is checked.
bool ReadDropFile(const std::string& path, std::string& bytes, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "not a regular file";
    return false;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxDropFileBytes) break;
  }
  ::close(fd);
  return true;
}

// Why the descriptor the drop file names cannot be the caller's, or empty.
std::string CheckDescriptor(const DropFile& d) {
  if (d.caller != DropFile::Caller::kDescriptor && d.caller != DropFile::Caller::kSerial) return {};
  const std::string n = "descriptor " + std::to_string(d.descriptor);
  if (::fcntl(d.descriptor, F_GETFD) < 0)
    return n + " is not open: the BBS must hand the caller's connection to the door as that descriptor";
  struct stat st;
  if (::fstat(d.descriptor, &st) != 0) return n + " cannot be looked at: " + std::strerror(errno);
  if (d.caller == DropFile::Caller::kSerial)
    return ::isatty(d.descriptor) ? "" : n + " is not a serial device (comm type 1)";
  if (d.needs_socket && !S_ISSOCK(st.st_mode))
    return n + " is not a socket: comm type 0 is a local session (-1) or the caller's socket";
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return n + " is a file, not the caller's connection";
  return {};
}

// One write over the old content at its start, the rest cut away: no
// moment without a whole record, and no rename, which file systems that
// flush a file renamed over another make slow (10 ms a file).
bool WriteWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size, std::string& why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  struct stat st;
  int err = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (!err) {
    ssize_t w = ::pwrite(fd, bytes, size, 0);
    err = w < 0 ? errno : static_cast<std::size_t>(w) != size ? ENOSPC : 0;
  }
  if (!err && st.st_size > static_cast<off_t>(size) && ::ftruncate(fd, static_cast<off_t>(size)) != 0) err = errno;
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  if (err) why = "cannot write " + path + ": " + std::strerror(err);
  return !err;
}

// Made only where the name is free, whole: a file another copy of the door
// made first (its own node's) is left as it is.
void MakeIfMissing(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::string why, tmp = path + ".new" + std::to_string(::getpid());
  if (::access(path.c_str(), F_OK) == 0) return;
  ::unlink(tmp.c_str());
  if (WriteWhole(tmp, bytes, size, why)) ::link(tmp.c_str(), path.c_str());
  ::unlink(tmp.c_str());
}

std::string Absolute(const std::string& folder, const std::string& base) {
  std::filesystem::path p(folder);
  return (p.is_absolute() ? p : std::filesystem::path(base) / p).lexically_normal().string();
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A drive letter the sysop's settings leave free, for the view.
char FreeDrive(const std::vector<std::string>& env) {
  for (char c = 'Z'; c >= 'D'; --c) {
    std::string upper = std::string("DOORPC_DRIVE_") + c;
    std::string lower = std::string("DOORPC_DRIVE_") + static_cast<char>(c + 32);
    if (!EnvValue(env, upper) && !EnvValue(env, lower)) return c;
  }
  return 0;
}

// The start-up failure to say on the caller's line (when one is known), on
// the local screen and in the log; the node, when the drop file gave it,
// goes on as the command line so that the log names it.
Launch Failed(Launch& l, const std::string& line, const std::string& text, int node = 0) {
  l.failure = Bulleted(text);
  if (!line.empty()) {
    SetEnv(l.env, "DOORPC_COM1", line);
    if (!EnvValue(l.env, "DOORPC_CONSOLE")) SetEnv(l.env, "DOORPC_CONSOLE", "headless");
  }
  l.args.clear();
  if (node > 0) l.args.push_back(std::to_string(node));
  return std::move(l);
}

bool IsOption(const std::string& a, const char* name) {
  std::size_t n = std::strlen(name);
  return a.compare(0, n, name) == 0 && (a.size() == n || a[n] == '=');
}

}  // namespace

std::optional<CommandLine> ReadCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine c;
  // Words a native BBS never passes, so its command line (any other word,
  // the node number among them) is the start-up's to judge, as ever.
  if (std::none_of(args.begin(), args.end(),
                   [](const std::string& a) {
                     return IsOption(a, "--dropfile") || IsOption(a, "--line") || IsOption(a, "--nodes") ||
                            IsOption(a, "--mqtt");
                   }))
    return c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      if (c.node) {
        error = "one node number, not two (" + Quoted(*c.node) + " and " + Quoted(a) + ")";
        return std::nullopt;
      }
      c.node = a;
      continue;
    }
    c.options = true;
    std::size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    std::optional<std::string>* slot = name == "--dropfile" ? &c.dropfile
                                       : name == "--line"   ? &c.line
                                       : name == "--nodes"  ? &c.nodes
                                       : name == "--mqtt"   ? &c.mqtt
                                                            : nullptr;
    if (!slot) {
      error = "unknown option " + name +
              " (known: --dropfile PATH, --line SETTING, --nodes KIND:WHERE, --mqtt HOST:PORT/SYSID, --help, "
              "--version)";
      return std::nullopt;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = name + " needs a value";
      return std::nullopt;
    }
    if (*slot) {
      error = name + " given twice";
      return std::nullopt;
    }
    if (value.empty()) {
      error = name + ": empty value";
      return std::nullopt;
    }
    *slot = value;
  }
  if (c.line && !c.dropfile) {
    error = "--line goes with --dropfile (a native BBS's line is DOORPC_COM1)";
    return std::nullopt;
  }
  if (c.mqtt && !c.dropfile) {
    error = "--mqtt goes with --dropfile (a native BBS writes the node files itself)";
    return std::nullopt;
  }
  if (c.mqtt) {
    broker::BrokerSettings b;
    if (std::string why = broker::ParseBrokerAddress(*c.mqtt, b); !why.empty()) {
      error = "--mqtt '" + *c.mqtt + "' " + why;
      return std::nullopt;
    }
  }
  if (c.nodes && !c.dropfile) {
    error = "--nodes goes with --dropfile (a native BBS writes the node files itself)";
    return std::nullopt;
  }
  if (std::string why; c.nodes && !ParseNodesSetting(*c.nodes, ".", why)) {
    error = "--nodes: " + why;
    return std::nullopt;
  }
  return c;
}

std::string ImpliedLine(const DropFile& d) {
  switch (d.caller) {
    case DropFile::Caller::kLocal: return {};
    case DropFile::Caller::kStdio: return "stdio";
    case DropFile::Caller::kDescriptor: return "fd " + std::to_string(d.descriptor);
    // The device the BBS opened, opened again by its descriptor's name.
    case DropFile::Caller::kSerial: return "tty /proc/self/fd/" + std::to_string(d.descriptor);
  }
  return {};
}

Launch PrepareLaunch(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& cwd) {
  std::string error;
  std::optional<CommandLine> cmd = ReadCommandLine(args, error);
  if (cmd) return PrepareLaunch(*cmd, args, env, cwd);
  Launch l;
  l.env = env;
  l.args = args;
  l.exit_code = 64;
  l.error = error;
  return l;
}

Launch PrepareLaunch(const CommandLine& cmd, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd) {
  Launch l;
  l.env = env;
  l.args = args;
  if (!cmd.dropfile) return l;
  std::optional<NodesSetting> nodes_option;
  if (cmd.nodes) {
    nodes_option = ParseNodesSetting(*cmd.nodes, cwd, l.error);
    if (!nodes_option) {
      l.exit_code = 64;
      l.error = "--nodes: " + l.error;
      return l;
    }
  }
  l.bridged = true;
  const std::string& path = *cmd.dropfile;

  // What the sysop says of the line wins over what the drop file implies.
  std::string line = cmd.line.value_or(EnvValue(env, "DOORPC_COM1").value_or(""));
  std::string bytes, why;
  if (!ReadDropFile(path, bytes, why)) return Failed(l, line, "Drop file " + path + ": " + why);
  std::variant<DropFile, DropFileError> parsed = ParseDropFile(bytes);
  if (auto* e = std::get_if<DropFileError>(&parsed)) {
    std::string known = line;
    if (known.empty() && e->caller_known && CheckDescriptor(e->where).empty()) known = ImpliedLine(e->where);
    std::string where = e->line > 0 ? ", line " + std::to_string(e->line) : "";
    return Failed(l, known, "Drop file " + path + where + ": " + e->text);
  }
  const DropFile& d = std::get<DropFile>(parsed);
  if (line.empty()) {
    if (std::string bad = CheckDescriptor(d); !bad.empty())
      return Failed(l, "", "Drop file " + path + ", line " + std::to_string(d.descriptor_line) + ": " + bad, d.node);
    line = ImpliedLine(d);
  }
  if (cmd.node) {
    std::optional<int> n = NodeNumber(*cmd.node);
    if (!n || *n != d.node) {
      l.exit_code = 64;
      l.error = "NODE " + *cmd.node + (n ? " is not the drop file's node " + std::to_string(d.node) + " (" + path + ")"
                                          : " is not a node number 1 to 255");
      return l;
    }
  }

  const std::string ini = Absolute(kSettingsFileName, cwd);
  std::variant<DoorSettings, SettingsError> read = ReadDoorSettings(ini);
  if (auto* e = std::get_if<SettingsError>(&read)) return Failed(l, line, "Settings " + SettingsErrorText(ini, *e), d.node);
  const DoorSettings& s = std::get<DoorSettings>(read);
  auto folder_failure = [&](const char* key, const std::string& text) {
    auto at = s.lines.find(key);
    SettingsError e{at == s.lines.end() ? 0 : at->second, key, text};
    return "Settings " + SettingsErrorText(ini, e);
  };
  const std::string state = Absolute(s.state_folder, cwd);
  std::error_code ec;
  std::filesystem::create_directories(state, ec);
  if (!IsFolder(state))
    return Failed(l, line,
                  folder_failure("state_folder", "cannot make the folder " + state + (ec ? ": " + ec.message() : "")),
                  d.node);
  const std::string nodes = s.node_folder.empty() ? state : Absolute(s.node_folder, cwd);
  if (!IsFolder(nodes)) return Failed(l, line, folder_failure("node_folder", "no such folder: " + nodes), d.node);
  const std::string capture = s.capture_folder.empty() ? state : Absolute(s.capture_folder, cwd);
  if (!IsFolder(capture)) return Failed(l, line, folder_failure("capture_folder", "no such folder: " + capture), d.node);
  l.drive = FreeDrive(env);
  if (!l.drive) return Failed(l, line, "every drive letter from D: to Z: is mapped (DOORPC_DRIVE_*): leave one free", d.node);

  // A BBS's own node store: the table's nodes are the store's.
  DoorSettings table = s;
  std::optional<NodesSetting> store = nodes_option;
  if (!store && !s.nodes.empty()) {
    std::string bad;
    store = ParseNodesSetting(s.nodes, cwd, bad);
    if (!store) return Failed(l, line, folder_failure("nodes", bad));
  }
  if (store) {
    l.store = MakeNodeStore(*store);
    table.node_count = TableNodeCount(*store, *l.store, s.node_count, d.node);
    // A pass over HTTP looks once; files may be looked at again when a
    // table goes out slowly.
    const auto within_pass = std::chrono::milliseconds(store->kind == NodesSetting::Kind::kEnigma ? 0 : 1000);
    l.store_folder = std::make_unique<StoreFolder>(*l.store, within_pass);
    l.store_folder->WordsAtFirstUse([kind = store->kind] { return LoadStoreWords(kind); });
    l.node_folder = nodes;
  }
  // A Synchronet BBS's broker: what it pushes stands before the node store.
  if (const std::string mqtt = cmd.mqtt.value_or(s.mqtt); !mqtt.empty()) {
    auto* disk = dynamic_cast<synchronet::Store*>(l.store.get());
    if (store && !disk)
      return Failed(l, line, "--mqtt is a Synchronet BBS's broker: its node store is --nodes synchronet:DIR", d.node);
    broker::BrokerSettings b;
    broker::ParseBrokerAddress(mqtt, b);  // checked with the option or the key
    b.user = s.mqtt_user;
    if (!s.mqtt_password_file.empty()) b.password_file = Absolute(s.mqtt_password_file, cwd);
    if (!s.mqtt_ca_file.empty()) b.ca_file = Absolute(s.mqtt_ca_file, cwd);
    l.feed = std::make_unique<broker::Feed>(std::move(b), disk, Words(synchronet::DefaultWords()));
    if (std::string bad = l.feed->Start(); !bad.empty()) return Failed(l, line, bad, d.node);
    l.store_folder = std::make_unique<StoreFolder>(l.feed->store(), std::chrono::milliseconds(1000));
    l.store_folder->WordsAtFirstUse([] { return LoadStoreWords(NodesSetting::Kind::kSynchronet); });
    l.node_folder = nodes;
  }

  const std::string root = std::string(1, l.drive) + ":";
  const std::string n = std::to_string(d.node);
  records::ConfigRecord config = MakeConfigRecord(table, d.node, root);
  records::DoorRecord door = MakeDoorRecord(d, s, line.empty());
  if (!WriteWhole(state + "/CONFIG." + n, config.bytes.data(), config.bytes.size(), why) ||
      !WriteWhole(state + "/VHDOOR." + n, door.bytes.data(), door.bytes.size(), why))
    return Failed(l, line, why, d.node);

  // The state folder holds the nodes of the copies of this door only: a node
  // none of them has run yet is waiting for a caller, not a missing file.
  if (nodes == state) {
    records::NodeRecord free;
    for (int m = 1; m <= config.NodeCount(); ++m)
      if (m != d.node) MakeIfMissing(state + "/NODE." + std::to_string(m), free.bytes.data(), free.bytes.size());
  }
  l.view = std::make_unique<StateView>(state, nodes, capture);
  l.node_file = nodes + "/NODE." + n;
  SetEnv(l.env, "SYSTEM", root + "\\");
  if (!line.empty()) {
    SetEnv(l.env, "DOORPC_COM1", line);
    // A BBS's door has nobody at its terminal: the sysop watches through
    // the control socket when at all.
    if (!EnvValue(l.env, "DOORPC_CONSOLE")) SetEnv(l.env, "DOORPC_CONSOLE", "headless");
  }
  l.args = {n};
  return l;
}

void AttachLaunch(Launch& launch, pc::Dos& dos) {
  if (launch.view) dos.SetView(launch.drive, launch.view.get());
  if (launch.store_folder) {
    dos.SetMadeFiles(launch.node_folder, launch.store_folder.get());
    // While the store waits on its source, the machine goes on: the caller's
    // line and the sysop's viewer are served.
    if (launch.store) launch.store->SetIdle([] { pc::M().Nap(1); });
  }
  if (launch.feed) launch.feed->Attach(pc::M());
}

void EndLaunch(const Launch& launch) {
  if (launch.node_file.empty()) return;
  // All zeros: nobody on the node, waiting for a caller.
  records::NodeRecord free;
  std::string why;
  WriteWhole(launch.node_file, free.bytes.data(), free.bytes.size(), why);
}

}  // namespace bridge
