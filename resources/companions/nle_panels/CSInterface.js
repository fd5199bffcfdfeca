/* Quillmar's own page-to-host calls for its CEP panels, over the extension host's
 * window.__adobe_cep__: script evaluation in the host application, the host's system
 * folders, and keeping an extension loaded while its panel is closed. */
var SystemPath = {
  USER_DATA: 'userData',
  COMMON_FILES: 'commonFiles',
  MY_DOCUMENTS: 'myDocuments',
  APPLICATION: 'application',
  EXTENSION: 'extension',
  HOST_APPLICATION: 'hostApplication'
};

function CSInterface() {}

CSInterface.prototype.evalScript = function (script, callback) {
  window.__adobe_cep__.evalScript(script, function (result) {
    if (typeof callback === 'function') callback(result);
  });
};

// The folder as a plain path: the host answers with a file: URL.
CSInterface.prototype.getSystemPath = function (pathType) {
  var path = decodeURI(window.__adobe_cep__.getSystemPath(pathType) || '');
  if (/^file:\/\/\/[A-Za-z]:/.test(path)) return path.substring(8);
  if (/^file:\/\//.test(path)) return path.substring(7);
  return path;
};

// The host keeps the extension loaded (its loop running) while the panel is closed.
CSInterface.prototype.keepExtensionLoaded = function (extensionId) {
  this.evalScript('app.setExtensionPersistent(' + JSON.stringify(String(extensionId)) + ', 1)');
};
