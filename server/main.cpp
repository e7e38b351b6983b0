// vellora-server: the account service and update site of the planner. `vellora-server --help`
// lists the commands and options.
//
// The database is the SQLite file in DIR unless --db names a PostgreSQL one; the site folder is
// DIR/site unless --site names another.
#include "core/validate.hpp"
#include "http/auth.hpp"
#include "http/server.hpp"
#include "http/service.hpp"
#include "http/signing.hpp"
#include "store/store.hpp"

#include <arpa/inet.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vellora-server (--data DIR | --db URI) [--site DIR] [OPTIONS]\n"
    "         serve the account service and the update site until SIGINT or SIGTERM\n"
    "       vellora-server (--data DIR | --db URI) --add-admin NAME\n"
    "         make NAME an active administrator (the password is read from standard input)\n"
    "       vellora-server (--data DIR | --site DIR) --publish FILE [--signing-key KEY]\n"
    "         publish a built page (app.html) with its version.json, signed with KEY\n"
    "       vellora-server --new-signing-key FILE\n"
    "         write a key pair for signing published pages (FILE, and FILE.pub)\n"
    "       vellora-server --data DIR --export-to URI\n"
    "         copy the SQLite database into an empty PostgreSQL one and verify the copy\n"
    "       vellora-server --help | --version\n"
    "\n"
    "  --data DIR             data folder: the SQLite database DIR/vellora.db and the site DIR/site\n"
    "  --db URI               a PostgreSQL database (postgresql://...) in place of the SQLite one\n"
    "  --site DIR             the update site's folder (default DIR/site)\n"
    "options when serving:\n"
    "  --listen HOST:PORT     where to serve (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --trusted-proxy ADDR   a reverse proxy whose X-Real-IP names the client (repeatable);\n"
    "                         from any other peer the header is ignored\n"
    "  --no-register          registration off: the administrator creates the accounts\n"
    "  --max-connections N    connections at once (default 10000); past them a new one gets 503\n"
    "  --max-body-memory MB   request bodies held in memory at once (default 256); past it 503\n";

// A refused command line: what is wrong in one line, then the usage.
int refuse(const std::string &why) {
  std::cerr << "vellora-server: " << why << "\n" << kUsage;
  return 2;
}

bool is_ip_address(const std::string &a) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1;
}

// A positive decimal number up to `max`, else 0.
size_t positive(const std::string &s, size_t max) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  size_t v = std::stoul(s);
  return v <= max ? v : 0;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Copies the SQLite database of `data` into the empty PostgreSQL database at `url` and says
// "done" only once the copy read back matches the source.
int export_sqlite(const std::string &data, const std::string &url) {
  if (!std::filesystem::exists(std::filesystem::path(data) / "vellora.db")) {
    std::cerr << "vellora-server: no database in " << data << "\n";
    return 1;
  }
  try {
    auto from = vs::open_sqlite_store(data);
    auto to = vs::open_pg_store(url);
    std::string err = vs::copy_store(
        *from, *to, [](const std::string &line) { std::cout << "vellora-server: " << line << std::endl; });
    if (!err.empty()) {
      std::cerr << "vellora-server: the copy is NOT complete: " << err << "\n";
      return 1;
    }
  } catch (const std::exception &e) {
    std::cerr << "vellora-server: the copy is NOT complete: " << e.what() << "\n";
    return 1;
  }
  std::cout << "vellora-server: done: the copy is verified" << std::endl;
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::string data, db, listen = "127.0.0.1:8787", site, add_admin, publish, export_to, new_key, signing_key;
  std::string max_conns, max_body;
  std::vector<std::string> proxies;
  bool no_register = false;
  std::vector<std::string> commands; // in the order given
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "vellora-server " << VELLORA_VERSION << "\n";
      return 0;
    }
    if (a == "--no-register") {
      no_register = true;
      continue;
    }
    std::string *to = a == "--data"              ? &data
                      : a == "--db"              ? &db
                      : a == "--site"            ? &site
                      : a == "--listen"          ? &listen
                      : a == "--add-admin"       ? &add_admin
                      : a == "--publish"         ? &publish
                      : a == "--export-to"       ? &export_to
                      : a == "--new-signing-key" ? &new_key
                      : a == "--signing-key"     ? &signing_key
                      : a == "--max-connections" ? &max_conns
                      : a == "--max-body-memory" ? &max_body
                                                 : nullptr;
    if (!to && a != "--trusted-proxy")
      return refuse("unknown option " + a);
    if (i + 1 >= argc || std::string(argv[i + 1]).empty())
      return refuse(a + " needs a value");
    if (!to) {
      proxies.emplace_back(argv[++i]);
      if (!is_ip_address(proxies.back()))
        return refuse("--trusted-proxy takes an IP address, not " + proxies.back());
      continue;
    }
    if (a == "--add-admin" || a == "--publish" || a == "--export-to")
      commands.push_back(a);
    *to = argv[++i];
  }
  if (!new_key.empty()) {
    if (argc != 3)
      return refuse("--new-signing-key FILE goes alone");
    std::string pub;
    std::string err = vs::new_signing_key(new_key, pub);
    if (!err.empty()) {
      std::cerr << "vellora-server: " << err << "\n";
      return 1;
    }
    std::cout << "vellora-server: wrote the signing key " << new_key
              << " (keep it secret) and its public key " << new_key << ".pub\n"
              << "vellora-server: build pages that trust it with VELLORA_UPDATE_KEYS=" << pub << "\n";
    return 0;
  }
  if (!signing_key.empty() && publish.empty())
    return refuse("--signing-key signs what --publish publishes");
  if (commands.size() > 1)
    return refuse(commands[0] + " and " + commands[1] + " cannot go together");
  if (!db.empty() && !vs::is_pg_url(db))
    return refuse("--db takes a postgresql:// address");
  if (!export_to.empty() && (data.empty() || !db.empty() || !vs::is_pg_url(export_to)))
    return refuse("--export-to copies the SQLite database of --data DIR to a postgresql:// address");
  if (site.empty() && !data.empty())
    site = (std::filesystem::path(data) / "site").string();
  // Serving needs a database and a site folder; --add-admin a database; --publish a site folder.
  const bool serving = commands.empty();
  const std::string what = serving ? "serving" : commands[0];
  if ((serving || !add_admin.empty()) && data.empty() && db.empty())
    return refuse(what + " needs --data DIR or --db URI");
  if ((serving || !publish.empty()) && site.empty())
    return refuse(what + " needs --data DIR or --site DIR");
  vs::ServerConfig cfg;
  {
    size_t colon = listen.rfind(':');
    char *end = nullptr;
    long port = colon == std::string::npos ? -1 : std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (port < 0 || port > 65535 || *end || colon + 1 == listen.size() || colon == 0)
      return refuse("--listen takes HOST:PORT, not " + listen);
    cfg.host = listen.substr(0, colon);
    if (cfg.host.size() > 2 && cfg.host.front() == '[' && cfg.host.back() == ']')
      cfg.host = cfg.host.substr(1, cfg.host.size() - 2);
    if (!is_ip_address(cfg.host))
      return refuse("--listen takes an IP address and a port, not " + listen);
    cfg.port = static_cast<unsigned short>(port);
  }
  if (!max_conns.empty() && !(cfg.max_connections = positive(max_conns, 1000000)))
    return refuse("--max-connections takes a number from 1 to 1000000, not " + max_conns);
  if (!max_body.empty()) {
    // At least one push of the largest size must fit.
    size_t mb = positive(max_body, 1u << 20);
    if (mb * 1024 * 1024 < cfg.body_limit)
      return refuse("--max-body-memory takes a number of MB from " + std::to_string(cfg.body_limit >> 20) +
                    " up, not " + max_body);
    cfg.max_body_memory = mb * 1024 * 1024;
  }
  cfg.trusted_proxies = proxies;

  if (!publish.empty()) {
    std::string ver, secret;
    std::string err = signing_key.empty() ? "" : vs::load_signing_key(signing_key, secret);
    if (err.empty())
      err = vs::publish_page(publish, site, ver, secret);
    if (!err.empty()) {
      std::cerr << "vellora-server: " << err << "\n";
      return 1;
    }
    std::cout << "vellora-server: published " << ver << " to " << site
              << (secret.empty() ? " unsigned (pages that trust a key do not take it)" : ", signed") << "\n";
    return 0;
  }

  if (!vs::auth_init()) {
    std::cerr << "vellora-server: libsodium cannot start\n";
    return 1;
  }
  if (!export_to.empty())
    return export_sqlite(data, export_to);

  std::unique_ptr<vs::Store> store;
  try {
    store = db.empty() ? vs::open_sqlite_store(data) : vs::open_pg_store(db);
  } catch (const std::exception &e) {
    std::cerr << "vellora-server: " << e.what() << "\n";
    return 1;
  }

  if (!add_admin.empty()) {
    std::string err = vs::check_username(add_admin);
    std::string pw;
    std::getline(std::cin, pw);
    if (!pw.empty() && pw.back() == '\r')
      pw.pop_back();
    if (err.empty())
      err = vs::check_password(pw);
    if (!err.empty()) {
      std::cerr << "vellora-server: " << err << "\n";
      return 1;
    }
    vs::NewUser u{add_admin, vs::username_key(add_admin), add_admin, "admin",
                  "active",  vs::hash_password(pw),       now_ms()};
    int64_t id = store->upsert_admin(u);
    std::cout << "vellora-server: administrator " << add_admin << " (id " << id << ") is active\n";
    return 0;
  }

  unsigned hw = std::thread::hardware_concurrency();
  cfg.io_threads = hw > 2 ? hw : 2;
  // Tests shorten the header timeout to see a silent client cut off quickly.
  if (const char *t = std::getenv("VELLORA_HEADER_TIMEOUT_MS"))
    cfg.header_timeout = std::chrono::milliseconds(std::atol(t) > 0 ? std::atol(t) : 10000);

  // Large bodies get their own mapping and go back to the system when freed, instead of
  // raising the allocator's threshold so that the next ones stay on its heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  vs::Service svc(*store, site);
  svc.set_registration(!no_register);
  return vs::serve(svc, cfg, [&](const std::string &host, unsigned short p) {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cout << "vellora-server: http://" << h << ":" << p << "/vellora/" << std::endl;
  });
}
