#include "app/item_list_model.h"

#include <QPainter>

#include "app/qt_text.h"
#include "monitor/list_columns.h"
#include "query/text.h"

namespace quorvane {
namespace {

// Laying out a cell costs time in its length, on every repaint: a cell of
// millions of characters would stall the window. No real cell comes near this.
constexpr std::size_t kLongestShownCell = 4096;

QString shown(const std::string& cell) {
  if (cell.size() <= kLongestShownCell) return qs(cell);
  return qs(cutUtf8(cell, kLongestShownCell)) + QChar(0x2026);
}

}  // namespace

ItemListModel::ItemListModel(ListRows& rows, QObject* parent) : QAbstractTableModel(parent), m_rows(rows) {
  m_rows.setView(this);
}

ItemListModel::~ItemListModel() {
  if (m_rows.view() == this) m_rows.setView(nullptr);
}

int ItemListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows.count(); }

int ItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::ToolTipRole: {
      const std::string tip = m_rows.cellTip(index.row(), index.column());
      return shown(tip.empty() ? m_rows.cellText(index.row(), index.column()) : tip);
    }
    case Qt::DisplayRole:
      return shown(m_rows.cellText(index.row(), index.column()));
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
      const std::optional<CellColour> c = m_rows.cellColour(index.row(), index.column());
      if (!c) return {};
      return toQColor(role == Qt::ForegroundRole ? c->TextColour : c->BackColour);
    }
    default:
      return {};
  }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kListColumns) {
    return qs(kListColumnTable[static_cast<std::size_t>(section)].header);
  }
  return {};
}

void ItemListModel::rowsAboutToBeReplaced() { beginResetModel(); }
void ItemListModel::rowsReplaced() { endResetModel(); }
void ItemListModel::rowsAboutToBeAppended(int first, int last) { beginInsertRows({}, first, last); }
void ItemListModel::rowsAppended() { endInsertRows(); }
void ItemListModel::rowsAboutToBeRemoved(int first, int last) { beginRemoveRows({}, first, last); }
void ItemListModel::rowsRemoved() { endRemoveRows(); }

void ItemListModel::rowChanged(int row) { emit dataChanged(index(row, 0), index(row, kListColumns - 1)); }

void ItemListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariant own = index.data(Qt::BackgroundRole);
  if (!own.isValid() || !(option.state & QStyle::State_Selected)) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem unselected(option);
  unselected.state &= ~QStyle::State_Selected;
  painter->fillRect(option.rect, own.value<QColor>());
  QStyledItemDelegate::paint(painter, unselected, index);
  QColor veil = option.palette.color(QPalette::Highlight);
  veil.setAlpha(70);
  painter->fillRect(option.rect, veil);
}

}  // namespace quorvane
