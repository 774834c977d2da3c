#include "app/item_list_model.h"

#include "core/workers.h"
#include "query/text.h"

namespace quorvane {
namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Laying out a cell costs time in its length, on every repaint: a cell of
// millions of characters would stall the window. No real cell comes near this.
constexpr std::size_t kLongestShownCell = 4096;

QString shown(const std::string& cell) {
  if (cell.size() <= kLongestShownCell) return qs(cell);
  const std::string_view start = cutUtf8(cell, kLongestShownCell);
  return QString::fromUtf8(start.data(), static_cast<qsizetype>(start.size())) + QChar(0x2026);
}

}  // namespace

ItemListModel::ItemListModel(QObject* parent)
    : QAbstractTableModel(parent), m_headers{"序号", "宝贝全称", "收录状态", "宝贝个数", "收录时间"} {}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !holds(index.row(), index.column())) return {};
  switch (role) {
    case Qt::ToolTipRole: {
      const auto tip = m_toolTips.find(key(index.row(), index.column()));
      if (tip != m_toolTips.end()) return tip->second;
      return shown(m_rows[index.row()][index.column()]);
    }
    case Qt::DisplayRole:
      return shown(m_rows[index.row()][index.column()]);
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
      ColourRef text = 0, back = 0;
      if (m_colours && m_colours(index.row(), index.column(), text, back)) {
        return toQColor(role == Qt::ForegroundRole ? text : back);
      }
      return {};
    }
    default:
      return {};
  }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kListColumns) {
    return m_headers[section];
  }
  return {};
}

int ItemListModel::addRow(const QString& column0) {
  const int row = static_cast<int>(m_rows.size());
  beginInsertRows({}, row, row);
  m_rows.push_back({});
  m_rows.back()[kColumnNumber] = column0.toStdString();
  endInsertRows();
  return row;
}

void ItemListModel::appendRows(std::vector<ListRow> rows) {
  if (rows.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  if (m_rows.empty()) {
    m_rows = std::move(rows);
  } else {
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  endInsertRows();
}

void ItemListModel::replaceRows(std::vector<ListRow> rows) {
  beginResetModel();
  m_rows.swap(rows);
  m_toolTips.clear();
  endResetModel();
  freeOffThread(std::move(rows));  // the earlier list
}

void ItemListModel::clear() { replaceRows({}); }

void ItemListModel::setCell(int row, int column, const QString& text) {
  if (!holds(row, column)) return;
  m_rows[row][column] = text.toStdString();
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i);
}

QString ItemListModel::cell(int row, int column) const {
  if (!holds(row, column)) return {};
  return qs(m_rows[row][column]);
}

void ItemListModel::setCellToolTip(int row, int column, const QString& tip) {
  if (!holds(row, column)) return;
  if (tip.isEmpty()) {
    m_toolTips.erase(key(row, column));
  } else {
    m_toolTips[key(row, column)] = tip;
  }
}

void ItemListModel::repaintCell(int row, int column) {
  if (!holds(row, column)) return;
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i, {Qt::ForegroundRole, Qt::BackgroundRole});
}

}  // namespace quorvane
