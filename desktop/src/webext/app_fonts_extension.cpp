// Loaded by every web process of the program: registers the folder of the bundled fonts, which the
// program passes as the initialisation data, with the web process's own fontconfig, so pages and
// print windows render Vazirmatn without the font being installed on the system.
#include <fontconfig/fontconfig.h>
#include <webkit/webkit-web-process-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension*, const GVariant* data) {
  auto* value = const_cast<GVariant*>(data);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return;
  const char* folder = g_variant_get_string(value, nullptr);
  if (!FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(folder))) {
    g_warning("the bundled fonts in %s could not be registered", folder);
  }
}
