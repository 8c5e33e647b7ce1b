#include <pqxx/pqxx>

#include "store/db.h"

namespace tolvana::db {
namespace {

class PostgresConnection final : public Connection {
public:
  explicit PostgresConnection(const std::string &url) try : conn_(url) {
  } catch (const std::exception &e) {
    throw Error(std::string("cannot connect to PostgreSQL: ") + e.what());
  }

  ~PostgresConnection() override { rollback(); }

  Engine engine() const override { return Engine::Postgres; }

  Rows exec(std::string_view sql, const Params &params) override {
    std::vector<std::string> texts;
    texts.reserve(params.size());
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const auto &p : params) {
      if (std::holds_alternative<std::nullptr_t>(p)) {
        texts.emplace_back();
      } else if (auto *n = std::get_if<std::int64_t>(&p)) {
        texts.emplace_back(std::to_string(*n));
      } else {
        texts.emplace_back(std::get<std::string>(p));
      }
    }
    for (std::size_t i = 0; i < params.size(); ++i)
      values.push_back(std::holds_alternative<std::nullptr_t>(params[i]) ? nullptr
                                                                         : texts[i].c_str());
    try {
      pqxx::result r;
      const std::string query(sql);
      if (tx_) {
        r = tx_->exec_params(query, pqxx::prepare::make_dynamic_params(values));
      } else {
        pqxx::nontransaction ntx(conn_);
        r = ntx.exec_params(query, pqxx::prepare::make_dynamic_params(values));
      }
      Rows rows;
      rows.reserve(r.size());
      for (const auto &row : r) {
        std::vector<std::optional<std::string>> out;
        out.reserve(row.size());
        for (const auto &f : row) {
          if (f.is_null())
            out.emplace_back(std::nullopt);
          else
            out.emplace_back(std::string(f.c_str(), f.size()));
        }
        rows.emplace_back(std::move(out));
      }
      return rows;
    } catch (const pqxx::unique_violation &e) {
      throw UniqueViolation(std::string("PostgreSQL: ") + e.what());
    } catch (const pqxx::broken_connection &e) {
      broken_ = true;
      throw Error(std::string("PostgreSQL connection lost: ") + e.what());
    } catch (const pqxx::failure &e) {
      throw Error(std::string("PostgreSQL: ") + e.what());
    }
  }

  void begin(bool) override {
    // Row locks taken by the statements themselves serialise competing writers.
    try {
      tx_ = std::make_unique<pqxx::work>(conn_);
    } catch (const pqxx::broken_connection &e) {
      broken_ = true;
      throw Error(std::string("PostgreSQL connection lost: ") + e.what());
    }
  }

  void commit() override {
    try {
      tx_->commit();
      tx_.reset();
    } catch (const pqxx::failure &e) {
      tx_.reset();
      throw Error(std::string("PostgreSQL commit failed: ") + e.what());
    }
  }

  void rollback() noexcept override {
    try {
      if (tx_) tx_->abort();
    } catch (...) {
      broken_ = true;
    }
    tx_.reset();
  }

  bool usable() const override { return !broken_ && conn_.is_open(); }

private:
  pqxx::connection conn_;
  std::unique_ptr<pqxx::work> tx_;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<Connection> openPostgres(const std::string &url) {
  return std::make_unique<PostgresConnection>(url);
}

}  // namespace tolvana::db
