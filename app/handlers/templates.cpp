// Form1's handlers of the template file: choosing a class and choosing a template.
#include "app/form1.h"

namespace quillmark {

void Form1::LoadTemplates(const QString& classCode) {
  templatesClass_ = ToMapText(classCode);
  templates_ = ReadPluginTemplatesOrEmpty(pluginPath_, templatesClass_);
  plugcombo->clear();
  for (const auto& t : templates_) plugcombo->addItem(FromText(t.name));  // template names are text, not map bytes
  ResetToPrompt(plugcombo);
  chosenTemplate_.reset();
}

void Form1::typetxt_Click() {
  LoadTemplates(typetxt->currentText());
  if (MapOpened()) FillTagList(vehiList, ListTags(primary_, ToMapText(typetxt->currentText())));
}

void Form1::plugcombo_Click() {
  const int i = plugcombo->currentIndex();
  if (i < 0 || i >= static_cast<int>(templates_.size())) return;
  const PluginTemplate& chosen = templates_[static_cast<std::size_t>(i)];
  chuckoffset->setText(FromText(chosen.fieldOffset));
  Chucksize->setText(FromText(chosen.chunkSize));
  // Of the class it was listed for, whatever the class box holds now: typed text
  // there chooses nothing.
  chosenTemplate_ = TemplateChoice{chosen.name, templatesClass_};
}

}  // namespace quillmark
