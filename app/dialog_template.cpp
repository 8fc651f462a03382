/*
 * Lays out the main dialog as one constant table and searches that table for the control to focus
 * at opening, so the order of its entries decides behaviour as well as looks.
 */
#include "app/dialog_template.h"

#include "ui/user_interface.h"
#include "app/controls.h"

namespace varnock {

// A label with an & must stand directly before its field: buildControls makes the next EDIT entry
// its buddy, so reordering would send Alt+O to the wrong field.
const DialogTemplate mainDialogTemplate{
    "Varnock",
    10,
    20,
    205,
    105,
    {{
        {control::deltaBrowse, "BUTTON", "&Deltafile", 0x50010000, 5, 5, 40, 12},
        {control::deltaField, "EDIT", "", 0x50810080, 50, 5, 150, 12},
        {control::pictureBrowse, "BUTTON", "&Picture", 0x50010000, 5, 20, 40, 12},
        {control::pictureField, "EDIT", "", 0x50810080, 50, 20, 150, 12},
        {noControlId, "STATIC", "F&ormat", 0x50020002, 5, 36, 40, 8},
        {control::formatField, "EDIT", "", 0x50810080, 50, 35, 150, 12},
        {noControlId, "STATIC", "&From", 0x50020002, 5, 51, 40, 8},
        {control::fromField, "EDIT", "", 0x50810080, 50, 50, 50, 12},
        {noControlId, "STATIC", "&To", 0x50020002, 105, 51, 40, 8},
        {control::toField, "EDIT", "", 0x50810080, 150, 50, 50, 12},
        {noControlId, "STATIC", "Status", 0x50020000, 10, 70, 35, 8},
        {control::statusLine, "STATIC", "", 0x50020000, 50, 70, 145, 8},
        {noControlId, "STATIC", "", 0x50000008, 5, 67, 195, 16},
        {control::deconvButton, "BUTTON", "Deco&nv", 0x50010001, 5, 90, 40, 12},
        {control::cancelButton, "BUTTON", "Cancel", 0x50010000, 160, 90, 40, 12},
    }},
};

int firstTabStop(const std::function<bool(int id)>& canFocus) {
  // Labels and the frame lack the 0x00010000 style bit, so canFocus is never asked about
  // noControlId. With deltaBrowse disabled, the search goes on to deltaField.
  for (const TemplateControl& control : mainDialogTemplate.controls)
    if (control.isTabStop() && canFocus(control.id)) return control.id;
  return 0;
}

}  // namespace varnock
