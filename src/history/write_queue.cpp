#include "history/write_queue.h"

#include "history/history_store.h"

namespace quorvane {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::size_t bytesOf(const ItemFigures& f) { return sizeof f + f.title.size(); }
std::size_t bytesOf(const ShownCells& s) { return sizeof s + s.count.size() + s.time.size() + s.reason.size(); }

}  // namespace

void applyWrite(HistoryStore& store, const QueuedWrite& write) {
  std::visit(Overloaded{
                 [&](const ListChange& c) { store.applyListChange(c); },
                 [&](const CheckWrite& c) { store.recordCheck(c.check, c.after, c.shown); },
                 [&](const DropWrite& d) { store.confirmDrop(d.item, d.checkAt, d.after, d.shown); },
                 [&](const SettingWrite& s) { store.setSetting(s.name, s.value); },
                 [&](const RewriteWrite& r) { store.rewriteList(r.list, r.at); },
             },
             write);
}

std::size_t bytesOf(const QueuedWrite& write) {
  return sizeof(QueuedWrite) + std::visit(Overloaded{
                                              [](const ListChange& c) {
                                                std::size_t n = 0;
                                                for (const ListEntry& e : c.entries) n += sizeof e + e.title.size();
                                                return n;
                                              },
                                              [](const CheckWrite& c) {
                                                return c.check.count.size() + c.check.reason.size() + bytesOf(c.after) +
                                                       bytesOf(c.shown);
                                              },
                                              [](const DropWrite& d) { return bytesOf(d.after) + bytesOf(d.shown); },
                                              [](const SettingWrite& s) { return s.name.size() + s.value.size(); },
                                              [](const RewriteWrite& r) {
                                                std::size_t n = 0;
                                                for (const auto* rows : {&r.list.rows, &r.list.offList}) {
                                                  for (const StoredRow& row : *rows)
                                                    n += bytesOf(row.item) + bytesOf(row.shown);
                                                }
                                                return n;
                                              },
                                          },
                                          write);
}

void WriteQueue::push(QueuedWrite write) {
  m_bytes += bytesOf(write);
  m_writes.push_back(std::move(write));
}

std::vector<QueuedWrite> WriteQueue::takeAll() {
  std::vector<QueuedWrite> out(std::make_move_iterator(m_writes.begin()), std::make_move_iterator(m_writes.end()));
  m_writes.clear();
  m_bytes = 0;
  return out;
}

std::vector<QueuedWrite> WriteQueue::take(std::size_t most) {
  if (most >= m_writes.size()) return takeAll();
  std::vector<QueuedWrite> out;
  out.reserve(most);
  for (std::size_t i = 0; i < most; ++i) {
    m_bytes -= bytesOf(m_writes.front());
    out.push_back(std::move(m_writes.front()));
    m_writes.pop_front();
  }
  return out;
}

void WriteQueue::putBack(std::vector<QueuedWrite> writes) {
  for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
    m_bytes += bytesOf(*w);
    m_writes.push_front(std::move(*w));
  }
}

void WriteQueue::clear() {
  m_writes.clear();
  m_bytes = 0;
}

}  // namespace quorvane
