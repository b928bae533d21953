/*
 * Lets the updater's download code run against real sockets without leaving the machine. A request
 * goes through LoopbackClient::get, which starts a transfer thread and returns as soon as the
 * headers are in; the body then flows through a Pipe, pushed by that thread and popped by
 * LoopbackBody::chunk. The body owns the thread, and destroying it closes the pipe, which cancels
 * a transfer still under way. The remaining helpers make zip archives, signatures and hashes for
 * the tests to serve or install.
 */
#pragma once

// What the updater suite runs against: an HTTP server on 127.0.0.1 (cpp-httplib) that serves
// scripted files, an updater HTTP client over loopback that streams the body as it arrives,
// zip archives written with libzip (entries of any kind, with their Unix modes), and an Ed25519
// key made for the run.

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/updater/http.hpp"

// cpp-httplib last: it is large, and only this suite needs it.
#include <httplib.h>

namespace updater_test {

namespace fs = std::filesystem;
namespace rt = tavro::rt;

// One file the server answers with. `length`: the Content-Length sent (none: the body is sent
// in chunks without one).
struct Served {
  std::string body;
  std::optional<std::string> length;
  // Takes precedence over `length`: the handler returns from the chunked branch before it looks at
  // a length.
  bool chunked = false;
};

class Server {
 public:
  Server() {
    // Binding comes before the thread starts, so the port is known to url() and the system picks a
    // free one. The constructor then waits until the server is running, so a test can send a
    // request right away.
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Copied under the lock, so that serve() can replace the file while an earlier reply is
      // still being sent.
      std::optional<Served> found;
      {
        const std::lock_guard lock(mutex_);
        if (auto it = files_.find(req.path); it != files_.end()) found = it->second;
      }
      if (!found) {
        res.status = 404;
        return;
      }
      if (found->chunked) {
        // The provider is called after this handler has returned and `found` is gone, so the body
        // is kept alive by shared ownership.
        auto body = std::make_shared<std::string>(found->body);
        res.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
              // `offset` is how much has been sent so far. A body of 40000 bytes goes out as
              // 16384, 16384 and 7232; the next call has offset 40000 and ends the reply.
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              const std::size_t n = std::min<std::size_t>(16'384, body->size() - offset);
              return sink.write(body->data() + offset, n);
            });
        return;
      }
      if (found->length) {
        // A length of its own (larger than the body, say): the headers say it, the body is cut.
        res.set_header("Content-Length", *found->length);
      }
      res.set_content(found->body, "application/octet-stream");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // Must come before the join: the thread sits in listen_after_bind until the server is stopped.
    server_.stop();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void serve(const std::string& path, Served file) {
    const std::lock_guard lock(mutex_);
    // Serving the same path again replaces the earlier file for later requests.
    files_[path] = std::move(file);
  }
  // `path` has to begin with a slash, as it is put directly behind the port.
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Served> files_;
};

// The pieces of one reply body, handed from the client's thread to the reader; at most a few
// pieces wait, so the transfer goes no further ahead of the reader than that.
class Pipe {
 public:
  bool push(std::string piece) {
    std::unique_lock lock(mutex_);
    // Blocks the transfer thread while four pieces wait. close() has to end this wait too, or a
    // thread facing a full queue and a reader that has gone would hang.
    changed_.wait(lock, [this] { return pieces_.size() < 4 || closed_; });
    // False tells the HTTP client to cancel the transfer; the piece is dropped.
    if (closed_) return false;
    pieces_.push_back(std::move(piece));
    // Writer and reader wait on the same condition variable, so all waiters are woken and each
    // checks its own condition.
    changed_.notify_all();
    return true;
  }
  // Called once by the transfer thread when no more pieces will come. Pieces already queued stay
  // readable.
  void finish(std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    done_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }
  // The next piece, none at the end, or the failure.
  std::expected<std::optional<std::string>, std::string> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pieces_.empty() || done_; });
    // Queued pieces go first, then the error or the end. A transfer that breaks off therefore
    // still delivers what arrived before the break.
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      changed_.notify_all();
      return piece;
    }
    if (error_) return std::unexpected(*error_);
    return std::nullopt;
  }
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  bool done_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
};

class LoopbackBody final : public tavro::updater::http::Body {
 public:
  LoopbackBody(std::shared_ptr<Pipe> pipe, std::thread thread)
      : pipe_(std::move(pipe)), thread_(std::move(thread)) {}
  ~LoopbackBody() override {
    // The order matters: closing releases a push that waits on a full queue, and the join would
    // otherwise wait for it forever.
    pipe_->close();
    thread_.join();
  }
  LoopbackBody(const LoopbackBody&) = delete;
  LoopbackBody& operator=(const LoopbackBody&) = delete;

  rt::Task<std::expected<std::optional<std::string>, std::string>> chunk() override {
    // Holds the pipe itself and not `this`, so the wait does not depend on the body object staying
    // alive.
    auto pop = [pipe = pipe_] { return pipe->pop(); };
    co_return co_await rt::blocking(std::move(pop));
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  std::thread thread_;
};

// The updater's client over loopback; counts the bytes it received.
class LoopbackClient final : public tavro::updater::http::Client {
 public:
  rt::Task<std::expected<tavro::updater::http::Reply, std::string>> get(std::string url) override {
    auto get = [url, received = received_] { return start(url, received); };
    co_return co_await rt::blocking(std::move(get));
  }
  // Adds up over all requests of this client. A piece is counted before it is pushed, so one that
  // a closed pipe refuses is included.
  [[nodiscard]] std::uint64_t received() const { return *received_; }

 private:
  static std::expected<tavro::updater::http::Reply, std::string> start(
      const std::string& url, const std::shared_ptr<std::atomic<std::uint64_t>>& received) {
    const std::string prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix)) return std::unexpected("only loopback is reached in tests");
    const std::size_t slash = url.find('/', prefix.size());
    const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    auto pipe = std::make_shared<Pipe>();
    auto head =
        std::make_shared<std::promise<std::expected<tavro::updater::http::Reply, std::string>>>();
    auto answered = head->get_future();
    // Everything is captured by value or shared pointer, because start() returns while this thread
    // may still be receiving the body.
    std::thread thread([pipe, head, port, path, received] {
      httplib::Client client("127.0.0.1", port);
      bool told = false;
      auto result = client.Get(
          path,
          [&](const httplib::Response& response) {
            tavro::updater::http::Reply reply;
            reply.status = static_cast<std::uint16_t>(response.status);
            if (response.has_header("Content-Length")) {
              reply.content_length = response.get_header_value("Content-Length");
            }
            // The promise may be set only once. `told` records that it was, so the failure branch
            // below does not set it again.
            head->set_value(std::move(reply));
            told = true;
            return true;
          },
          [&](const char* data, std::size_t size) {
            *received += size;
            return pipe->push(std::string(data, size));
          });
      // No headers arrived, for example because the connection was refused. The error becomes the
      // result of get() and there is no body to read.
      if (!told) {
        head->set_value(std::unexpected(httplib::to_string(result.error())));
        pipe->finish(std::nullopt);
        return;
      }
      // Canceled is what a push refused by a closed pipe leads to, so it counts as an ordinary
      // end. Other errors reach the reader through pop().
      pipe->finish(result || result.error() == httplib::Error::Canceled
                       ? std::nullopt
                       : std::optional(httplib::to_string(result.error())));
    });
    // Waits for the headers or an early failure, not for the body.
    auto reply = answered.get();
    if (!reply) {
      // Destroying a std::thread that has not been joined ends the program, and here no body takes
      // it over.
      thread.join();
      return reply;
    }
    reply->body = std::make_unique<LoopbackBody>(pipe, std::move(thread));
    return reply;
  }

  // Shared with the transfer threads, which may still be counting after the client is gone.
  std::shared_ptr<std::atomic<std::uint64_t>> received_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// ---- archives --------------------------------------------------------------------------------

struct ZipEntry {
  std::string name;
  std::string content;  // a link's target for a link
  // File type and permission bits together, as in st_mode. The type decides how write_zip stores
  // the entry.
  std::uint32_t mode = S_IFREG | 0644;
};

inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed");
  // libzip reads the contents when the archive is closed.
  std::vector<std::string> kept;
  // libzip keeps pointers into these strings. Without the reserve, growing the vector would move
  // them, and short strings stored inside the object would change address.
  kept.reserve(entries.size());
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if ((e.mode & S_IFMT) == S_IFDIR) {
      index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      const std::string& content = kept.emplace_back(e.content);
      zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
      index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(zip));
    // Unix modes live in the upper 16 bits of the attributes: a link with 0120777 (0xA1FF) is
    // stored as 0xA1FF0000. This is all that tells a link from a plain file whose content is the
    // target path.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     e.mode << 16U);
  }
  // The contents are read and the file is written here, so `kept` has to live until this call.
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
}

// ---- signing ---------------------------------------------------------------------------------

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  SigningKey() {
    // A repeated call returns 1, not an error, so several keys can be made in one process.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(pk.data(), sk.data());
  }
  [[nodiscard]] std::string public_base64() const { return base64(pk.data(), pk.size()); }
  [[nodiscard]] std::string sign(std::string_view data) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sk.data());
    return base64(sig.data(), sig.size());
  }
  static std::string base64(const unsigned char* data, std::size_t size) {
    // The length includes room for a closing NUL, which the resize below takes off again: a
    // 32-byte public key needs 45 and leaves 44 characters.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }
};

inline std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string hex(d.size() * 2, '\0');
  // The function wants room for 64 digits and a NUL. The extra byte is the string's own
  // terminator, which is overwritten with the same value.
  sodium_bin2hex(hex.data(), hex.size() + 1, d.data(), d.size());
  return hex;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace updater_test
