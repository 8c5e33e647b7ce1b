/*
 * Holds the sheet's open flag and content; setting the same flag signals nothing, new content
 * always does.
 */
#include "ContactSheetState.h"

namespace tolvana {

void ContactSheetState::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged();
}

void ContactSheetState::setContent(Content content)
{
    m_content = std::move(content);
    emit contentChanged();
}

} // namespace tolvana
