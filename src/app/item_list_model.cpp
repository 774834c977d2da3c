#include "app/item_list_model.h"

namespace quorvane {

ItemListModel::ItemListModel(QObject* parent)
    : QAbstractTableModel(parent), m_headers{"序号", "宝贝全称", "收录状态", "宝贝个数", "收录时间"} {}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return m_rows[index.row()][index.column()];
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
  m_rows.back()[0] = column0;
  endInsertRows();
  return row;
}

void ItemListModel::addTitleRows(int firstNumber, const std::vector<std::string>& titles) {
  if (titles.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows({}, first, first + static_cast<int>(titles.size()) - 1);
  m_rows.reserve(m_rows.size() + titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::array<QString, kListColumns> row;
    row[0] = QString::number(firstNumber + static_cast<int>(i));
    row[1] = QString::fromUtf8(titles[i].data(), static_cast<qsizetype>(titles[i].size()));
    m_rows.push_back(std::move(row));
  }
  endInsertRows();
}

void ItemListModel::clear() {
  beginResetModel();
  m_rows.clear();
  m_rows.shrink_to_fit();
  endResetModel();
}

void ItemListModel::setCell(int row, int column, const QString& text) {
  if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= kListColumns) return;
  m_rows[row][column] = text;
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i);
}

QString ItemListModel::cell(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= kListColumns) return {};
  return m_rows[row][column];
}

void ItemListModel::repaintCell(int row, int column) {
  if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= kListColumns) return;
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i, {Qt::ForegroundRole, Qt::BackgroundRole});
}

}  // namespace quorvane
