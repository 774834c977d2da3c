#include "core/notifier.h"

#include <algorithm>

namespace quorvane {

void NotifierList::addNotifier(Notifier* notifier) {
  if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) {
    m_notifiers.push_back(notifier);
  }
}

void NotifierList::removeNotifier(Notifier* notifier) {
  m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

void NotifierList::notify(const Event& event) {
  // A notifier may add or remove notifiers while it is told.
  const std::vector<Notifier*> notifiers = m_notifiers;
  for (Notifier* n : notifiers) n->notify(event);
}

}  // namespace quorvane
