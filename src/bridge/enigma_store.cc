/*
 * Turns the JSON node list of an ENiGMA web server into node records. A refresh asks the fetcher
 * for the list; its worker thread runs the HTTP transfer through a libcurl opened at run time,
 * while the calling thread waits up to a deadline and can run an idle callback. A 200 answer is
 * parsed into a map by node number, and rows are then built from that map without further traffic.
 * The two threads share the request counters and the answer under one mutex; the curl handles
 * belong to the worker from its start until it is joined.
 */
#include "bridge/enigma_store.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>

#include "bridge/shown_node.h"
#include "pc/ascii.h"
#include "pc/cp437.h"

namespace bridge::enigma {
namespace {

// The two "Unknown" texts stand for different cases: kUnknown is the activity of a logged-in user
// whose entry gives no action, kNoData that of every node when no list could be had.
constexpr WordDefault kDefaults[] = {
    {word::kWaiting, "Awaiting call"}, {word::kLoggingOn, "Logging on"}, {word::kSecure, "Secure"},
    {word::kUnknown, "Unknown"},       {word::kNoData, "Unknown"},
};

// An answer larger than this is no node list of at most 255 nodes.
constexpr std::size_t kMaxBody = 1 << 20;

// A key that is missing, null or not a string gives an empty text, so one odd field does not cost
// the whole list.
std::string Text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// libcurl may call this several times for one body. Returning fewer bytes than it was given makes
// the transfer fail, so Perform then yields no answer rather than a cut one.
std::size_t CollectBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxBody) return 0;  // ends the transfer
  body->append(data, size * n);
  return size * n;
}

}  // namespace

std::span<const WordDefault> DefaultWords() { return kDefaults; }

std::optional<NodeList> ParseNodeList(std::string_view body) {
  // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto data = doc.find("data");
  if (data == doc.end() || !data->is_array()) return std::nullopt;
  NodeList list;
  for (const nlohmann::json& e : *data) {
    if (!e.is_object()) return std::nullopt;
    auto node = e.find("node");
    // A node that is missing or no integer (such as "3" in quotes) rejects the whole list, while
    // an integer out of range skips just its entry. The range is tested in 64 bits, before the
    // cast to int could change the value.
    if (node == e.end() || !node->is_number_integer()) return std::nullopt;
    const auto n = node->get<std::int64_t>();
    if (n < 1 || n > kMaxNodes) continue;
    Entry entry;
    entry.authenticated = Flag(e, "authenticated");
    entry.action = Text(e, "action");
    entry.secure = Flag(e, "isSecure");
    if (entry.authenticated) {
      entry.username = Text(e, "username");
      entry.location = Text(e, "location");
    }
    list.emplace(static_cast<int>(n), std::move(entry));
  }
  return list;
}

records::NodeRecord ShowNode(const std::optional<NodeList>& list, int n, const Words& words) {
  // No list and a list without node n are different: the first says nothing about the node, the
  // second means nobody is connected there.
  if (!list) return ToNodeRecord(Nobody(words, word::kNoData));
  auto it = list->find(n);
  if (it == list->end()) return ToNodeRecord(Nobody(words, word::kWaiting));
  const Entry& e = it->second;
  ShownNode s;
  if (e.secure) s.connection = words[word::kSecure];
  if (!e.authenticated) {
    s.activity = words[word::kLoggingOn];
    return ToNodeRecord(s);
  }
  // The served texts are UTF-8 and are converted for the record; the configured words go in as
  // they stand.
  s.handle = pc::Utf8ToCp437(e.username);
  s.location = pc::Utf8ToCp437(e.location);
  s.activity = e.action.empty() ? std::string(words[word::kUnknown]) : pc::Utf8ToCp437(e.action);
  return ToNodeRecord(s);
}

std::string NodeListUrl(std::string_view web_address) {
  std::string upper = pc::AsciiUpper(web_address);
  if (upper.rfind("HTTP://", 0) != 0 && upper.rfind("HTTPS://", 0) != 0) return {};
  for (char c : web_address)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return {};
  while (!web_address.empty() && web_address.back() == '/') web_address.remove_suffix(1);
  return std::string(web_address) + kNodesPath;
}

// ---- libcurl, loaded when the first fetcher is made
//
// Linked in, libcurl and the thirty libraries it brings (TLS, Kerberos,
// LDAP...) are loaded at every start of the door, whatever store it shows:
// some 8 ms and 6 MiB of each launch.  Only an ENiGMA store needs them.

namespace {

struct CurlApi {
  CURLcode (*global_init)(long);
  CURLM* (*multi_init)();
  CURL* (*easy_init)();
  curl_slist* (*slist_append)(curl_slist*, const char*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMcode (*multi_cleanup)(CURLM*);
  void (*easy_cleanup)(CURL*);
  void (*slist_free_all)(curl_slist*);
};

// The library, initialised; nullptr when it cannot be had (the store then
// has no list, as when the server does not answer).
const CurlApi* Curl() {
  // Set up once, at the first call; a failure is remembered as well and not tried again. The
  // library is not closed after success, since the pointers must stay valid.
  static const CurlApi* const api = []() -> const CurlApi* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static CurlApi a;
    bool all = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      all = all && fn;
    };
    get(a.global_init, "curl_global_init");
    get(a.multi_init, "curl_multi_init");
    get(a.easy_init, "curl_easy_init");
    get(a.slist_append, "curl_slist_append");
    get(a.easy_setopt, "curl_easy_setopt");
    get(a.easy_getinfo, "curl_easy_getinfo");
    get(a.multi_add_handle, "curl_multi_add_handle");
    get(a.multi_perform, "curl_multi_perform");
    get(a.multi_poll, "curl_multi_poll");
    get(a.multi_info_read, "curl_multi_info_read");
    get(a.multi_remove_handle, "curl_multi_remove_handle");
    get(a.multi_wakeup, "curl_multi_wakeup");
    get(a.multi_cleanup, "curl_multi_cleanup");
    get(a.easy_cleanup, "curl_easy_cleanup");
    get(a.slist_free_all, "curl_slist_free_all");
    if (!all || a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &a;
  }();
  return api;
}

}  // namespace

// ---- the fetching thread

struct NodeListFetcher::Worker {
  std::string url;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // Perform reads this without the mutex; `stop` is its twin for the wait in Run, which holds the
  // mutex.
  std::atomic<bool> stopping{false};
  std::uint64_t requested = 0, done = 0;  // fetches asked for and answered
  std::optional<Answer> answer;           // of fetch `done`
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::thread thread;

  std::optional<Answer> Perform();
  void Run();
};

std::optional<NodeListFetcher::Answer> NodeListFetcher::Worker::Perform() {
  const CurlApi& curl = *Curl();
  Answer a;
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &a.body);
  curl.multi_add_handle(multi, easy);
  int running = 1;
  while (running && !stopping) {
    if (curl.multi_perform(multi, &running) != CURLM_OK) break;
    if (running) curl.multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  // Stands when the loop ends without a finished transfer, at shutdown or on a multi error, so
  // that no half-read body is returned.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int left = 0;
  while (CURLMsg* m = curl.multi_info_read(multi, &left))
    if (m->msg == CURLMSG_DONE && m->easy_handle == easy) result = m->data.result;
  // The handle is used again for the next fetch, and must let go of `a` before that local goes
  // away.
  curl.multi_remove_handle(multi, easy);
  if (result != CURLE_OK) return std::nullopt;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

void NodeListFetcher::Worker::Run() {
  for (;;) {
    std::uint64_t target;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stop || requested > done; });
      if (stop) return;
      target = requested;
    }
    // Runs without the mutex, so that Fetch can meet its deadline while the transfer is still
    // going.
    std::optional<Answer> a = Perform();
    {
      std::lock_guard lock(mu);
      answer = std::move(a);
      done = target;
    }
    cv.notify_all();
  }
}

NodeListFetcher::NodeListFetcher(std::string url) {
  const CurlApi* curl = Curl();
  if (!curl) return;
  worker_ = std::make_unique<Worker>();
  Worker& w = *worker_;
  w.url = std::move(url);
  w.multi = curl->multi_init();
  w.easy = curl->easy_init();
  w.headers = curl->slist_append(nullptr, "Accept: application/json");
  // easy_setopt is variadic and converts nothing: numeric options must be passed as long.
  const long budget = static_cast<long>(kFetchBudget.count());
  curl->easy_setopt(w.easy, CURLOPT_URL, w.url.c_str());
  curl->easy_setopt(w.easy, CURLOPT_HTTPHEADER, w.headers);
  curl->easy_setopt(w.easy, CURLOPT_WRITEFUNCTION, CollectBody);
  curl->easy_setopt(w.easy, CURLOPT_TIMEOUT_MS, budget);
  curl->easy_setopt(w.easy, CURLOPT_CONNECTTIMEOUT_MS, budget);
  curl->easy_setopt(w.easy, CURLOPT_NOSIGNAL, 1L);
  // The sysop's address, and nothing it redirects to: http and https only.
  curl->easy_setopt(w.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(w.easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl->easy_setopt(w.easy, CURLOPT_USERAGENT, "Pelorind");
  // Started last, once the handles are complete.
  w.thread = std::thread([&w] { w.Run(); });
}

NodeListFetcher::~NodeListFetcher() {
  if (!worker_) return;
  const CurlApi& curl = *Curl();
  Worker& w = *worker_;
  {
    std::lock_guard lock(w.mu);
    w.stop = true;
    w.stopping = true;
  }
  w.cv.notify_all();
  // Ends a poll in progress early. The join must come before the cleanup, as the thread uses these
  // handles, and the header list is freed after the easy handle that points to it.
  curl.multi_wakeup(w.multi);
  w.thread.join();
  curl.multi_cleanup(w.multi);
  curl.easy_cleanup(w.easy);
  curl.slist_free_all(w.headers);
}

std::optional<NodeListFetcher::Answer> NodeListFetcher::Fetch(std::chrono::steady_clock::time_point deadline,
                                                              const std::function<void()>& idle) {
  if (!worker_) return std::nullopt;  // no libcurl: no list, as from a server that does not answer
  Worker& w = *worker_;
  std::unique_lock lock(w.mu);
  // A fetch still under way (a slow server) is the one to wait for.
  if (w.requested == w.done) {
    ++w.requested;
    w.cv.notify_all();
  }
  const std::uint64_t target = w.requested;
  auto answered = [&] { return w.done >= target; };
  while (!answered()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    if (!idle) {
      w.cv.wait_until(lock, deadline, answered);
      continue;
    }
    if (w.cv.wait_for(lock, std::chrono::milliseconds(1), answered)) break;
    // The worker needs the mutex to store its answer, and the callback may take a while.
    lock.unlock();
    idle();
    lock.lock();
  }
  return w.answer;
}

// ---- the store

Store::Store(std::string web_address, Words words, std::function<void()> idle)
    : NodeStore(std::move(words)), idle_(std::move(idle)), fetcher_(NodeListUrl(web_address)) {}

int Store::NodeCount() {
  if (!looked_) Refresh();
  // The map is ordered by node, so its last key is the highest: nodes 2 and 7 give 7. No list, or
  // an empty one, gives 0.
  return list_ && !list_->empty() ? list_->rbegin()->first : 0;
}

void Store::Refresh() {
  // Set even when the fetch fails, so that NodeCount does not wait out the budget again at each
  // call.
  looked_ = true;
  auto answer = fetcher_.Fetch(std::chrono::steady_clock::now() + kFetchBudget, idle_);
  // Any failure drops the previous list, so that callers who may have left are not shown as
  // online.
  list_ = answer && answer->status == 200 ? ParseNodeList(answer->body) : std::nullopt;
}

records::NodeRecord Store::Node(int n) { return ShowNode(list_, n, words_); }

}  // namespace bridge::enigma
