// vellora-server: the account service and update site of the planner.
//
//   vellora-server --data DIR [--listen 127.0.0.1:8787] [--site DIR]   serve until SIGINT/SIGTERM
//   vellora-server --db postgresql://... --site DIR [--listen ...]      the same on PostgreSQL
//   vellora-server --data DIR --add-admin NAME      password from standard input (or --db ...)
//   vellora-server --data DIR --publish FILE [--signing-key KEY]   copy a built page into the site
//                                                   folder, signed with KEY
//   vellora-server --new-signing-key FILE           write a key pair for signing published pages
//   vellora-server --data DIR --export-to postgresql://...   copy and verify the SQLite database
//
// The database is the SQLite file in DIR unless --db names a PostgreSQL one; the site folder is
// DIR/site unless --site names another.
#include "core/validate.hpp"
#include "http/auth.hpp"
#include "http/server.hpp"
#include "http/service.hpp"
#include "http/signing.hpp"
#include "store/store.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

int usage() {
  std::cerr
      << "usage: vellora-server (--data DIR | --db postgresql://...) [--site DIR] [--listen HOST:PORT]\n"
         "       vellora-server (--data DIR | --db postgresql://...) --add-admin NAME   (password on "
         "standard input)\n"
         "       vellora-server (--data DIR | --site DIR) --publish FILE [--signing-key KEY]\n"
         "       vellora-server --new-signing-key FILE\n"
         "       vellora-server --data DIR --export-to postgresql://...\n";
  return 2;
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
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string &out) {
      if (i + 1 >= argc)
        return false;
      out = argv[++i];
      return true;
    };
    bool ok = (a == "--data" && value(data)) || (a == "--listen" && value(listen)) ||
              (a == "--site" && value(site)) || (a == "--add-admin" && value(add_admin)) ||
              (a == "--publish" && value(publish)) || (a == "--db" && value(db)) ||
              (a == "--export-to" && value(export_to)) || (a == "--new-signing-key" && value(new_key)) ||
              (a == "--signing-key" && value(signing_key));
    if (!ok)
      return usage();
  }
  if (!new_key.empty()) {
    if (argc != 3)
      return usage();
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
  if (!signing_key.empty() && publish.empty()) {
    std::cerr << "vellora-server: --signing-key signs what --publish publishes\n";
    return 2;
  }
  int commands = !add_admin.empty() + !publish.empty() + !export_to.empty();
  if (commands > 1 || (data.empty() && db.empty() && site.empty()))
    return usage();
  if (!db.empty() && !vs::is_pg_url(db)) {
    std::cerr << "vellora-server: --db takes a postgresql:// address\n";
    return 2;
  }
  if (!export_to.empty() && (data.empty() || !db.empty() || !vs::is_pg_url(export_to))) {
    std::cerr << "vellora-server: --export-to copies the SQLite database of --data DIR to a postgresql:// "
                 "address\n";
    return 2;
  }
  if (site.empty() && !data.empty())
    site = (std::filesystem::path(data) / "site").string();
  // Serving needs a database and a site folder; --add-admin a database; --publish a site folder.
  bool serving = commands == 0;
  if (((serving || !publish.empty()) && site.empty()) ||
      ((serving || !add_admin.empty()) && data.empty() && db.empty()))
    return usage();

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

  vs::ServerConfig cfg;
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos)
    return usage();
  cfg.host = listen.substr(0, colon);
  if (cfg.host.size() > 2 && cfg.host.front() == '[' && cfg.host.back() == ']')
    cfg.host = cfg.host.substr(1, cfg.host.size() - 2);
  char *end = nullptr;
  long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (*end || port < 0 || port > 65535 || colon + 1 == listen.size())
    return usage();
  cfg.port = static_cast<unsigned short>(port);
  unsigned hw = std::thread::hardware_concurrency();
  cfg.io_threads = hw > 2 ? hw : 2;
  // Tests shorten the header timeout to see a silent client cut off quickly.
  if (const char *t = std::getenv("VELLORA_HEADER_TIMEOUT_MS"))
    cfg.header_timeout = std::chrono::milliseconds(std::atol(t) > 0 ? std::atol(t) : 10000);

  vs::Service svc(*store, site);
  return vs::serve(svc, cfg, [&](const std::string &host, unsigned short p) {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cout << "vellora-server: http://" << h << ":" << p << "/vellora/" << std::endl;
  });
}
