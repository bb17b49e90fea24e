// The installer's screens as plain data: what each native-to-page message
// shows and which page message each of its buttons sends. main.html draws
// the view; the model touches no DOM, so it also runs without a window.
var LumoraScreens = (function () {
  "use strict";

  // English texts; the translation table of "initialize" overrides them.
  // Alert texts arrive as keys; "{0}" takes the alert's errorParam.
  var english = {
    Welcome: "Welcome",
    PleaseWait: "Please wait…",
    Preparing: "Preparing the installation…",
    Installing: "Installing {0}",
    Updating: "Updating {0}",
    Uninstalling: "Uninstalling {0}",
    Downloading: "Downloading {0}",
    StepCoreComponent: "Setting up the Lumora desktop app",
    StepProductOfProducts: "Product {0} of {1}: {2}",
    StepProductFiles: "Copying the files of {0}",
    StepRemovingFiles: "Removing the files of {0}",
    PercentDone: "{0} %",
    EstimatingTimeLeft: "Estimating the time left…",
    LessThanMinutesLeft: "Less than {0} minutes left",
    MinutesLeft: "{0} to {1} minutes left",
    PrivacyTitle: "Your privacy",
    PrivacyText: "Usage information helps us improve the installer.",
    InstallOptions: "Installation options",
    InstallLocation: "Location: {0}",
    InstallLanguage: "Language: {0}",
    DefaultLocation: "the default folder",
    ChangeLocation: "Change…",
    DownloadOptions: "Download options",
    UpdateAvailable: "An update is available",
    CheckingForUpdate: "Checking for updates…",
    NoUpdateAvailable: "No update is available",
    UninstallPreferences: "Keep your preferences?",
    InstallComplete: "Installation complete",
    InstallCompleteText: "{0} is installed.",
    UpdateComplete: "Update complete",
    UpdateCompleteText: "{0} is up to date.",
    UninstallComplete: "Uninstallation complete",
    UninstallCompleteText: "{0} was removed.",
    DownloadComplete: "Download complete",
    DownloadCompleteText: "{0} was downloaded.",
    ShowInFolder: "Show in folder",
    SuiteResultFailed: "{0}: not installed",
    SuiteResultInstalled: "{0}: installed",
    LaunchingProduct: "Launching {0}…",
    QuitConfirmation: "Do you want to quit?",
    QuitConfirmationText: "The installation is not finished.",
    Quitting: "Quitting…",
    NoNetwork: "No network connection",
    NoNetworkText: "Connect to the internet and start the installer again.",
    PackageExpired: "This package has expired",
    OpenAdminConsole: "Open admin console",
    ProxyTitle: "Proxy sign-in",
    ProxyText: "Your proxy server asks for a user name and password.",
    ErrorTitle: "Something went wrong",
    ErrorGeneric: "The installation could not go on.",
    ErrorCode: "Error code: {0}",
    Warning: "Please check",
    Continue: "Continue",
    UpdateNow: "Update now",
    Close: "Close",
    Launch: "Launch",
    Keep: "Keep",
    Remove: "Remove",
    No: "No",
    Yes: "Yes",
    Quit: "Quit",
    Cancel: "Cancel",
    Retry: "Retry",
    Skip: "Skip",
    LearnMore: "Learn more",
    LogIn: "Log in",
    UserName: "User name",
    Password: "Password",
    OK: "OK",
    InstallationFailedTitle: "Installation failed",
    UpdateFailedTitle: "Update failed",
    UninstallationFailedTitle: "Uninstallation failed",
    RetryInstallationTitle: "The installation stopped",
    RetryUpdatingTitle: "The update stopped",
    RetryUninstallationTitle: "The uninstallation stopped",
    DownloadFailedTitle: "Download failed",
    SignInErrorTitle: "Sign-in failed",
    SignInError: "You could not be signed in.",
    InitErrorGeneric: "The installer could not start.",
    ProductInstallationInitializeFailed: "{0} could not be installed.",
    ProductUpdateInitializeFailed: "{0} could not be updated.",
    ProductUninstallationInitializeFailed: "{0} could not be uninstalled.",
    ProductInstallationInvalidFile: "A file of the installation is damaged.",
    ProductInstallationFileCopyError: "A file could not be copied.",
    ProductInstallationgenericHTTPError: "The download was interrupted.",
    ProductInstallationTitlegenericHTTPError: "Download interrupted",
    ProductInstallationdiskSpaceErr: "There is not enough space on {0}.",
    ProductInstallationTitlediskSpaceErr: "Not enough disk space",
    ProductInstallationTitleInvalidPath: "Invalid location",
    ProductInstallationNotFullPathError: "Choose a complete folder path.",
    ProductInstallationTitleConflict: "Close these applications",
    ProductInstallationconflictingProcessErr: "Close these applications and continue:",
    ZQZInstallErrorDiskSpace: "There is not enough disk space for the desktop app.",
    ZQZInstallErrorDownloadError: "The desktop app could not be downloaded."
  };

  function parse(data) {
    if (typeof data !== "string") return data || {};
    try {
      var value = JSON.parse(data || "{}");
      return value && typeof value === "object" ? value : {};
    } catch (e) {
      return {};
    }
  }
  function isTrue(value) { return value === "true" || value === true; }
  function number(value) {
    var n = parseInt(value, 10);
    return isNaN(n) ? 0 : n;
  }

  function Model(send) {
    this.send = send || function () {};
    this.strings = {};
    this.init = {};
    this.view = this.screen(english.Welcome, "", [], "waiting");
  }

  // The text of `key` with "{0}", "{1}"... replaced by the further arguments.
  Model.prototype.text = function (key) {
    var entry = this.strings[key];
    var format = entry && entry.message ? entry.message : english[key];
    if (format === undefined) format = key;
    var args = Array.prototype.slice.call(arguments, 1);
    return String(format).replace(/\{(\d+)\}/g, function (all, i) {
      return args[i] !== undefined ? String(args[i]) : "";
    });
  };
  Model.prototype.has = function (key) {
    return !!(this.strings[key] && this.strings[key].message) || english[key] !== undefined;
  };
  Model.prototype.product = function () {
    return this.init.applicationName || this.init.entityName || "";
  };
  Model.prototype.button = function (label, message, data, isDefault) {
    return { label: this.text(label), message: message, data: data || {}, isDefault: !!isDefault };
  };
  Model.prototype.screen = function (title, step, buttons, kind) {
    var v = { kind: kind || "screen", title: title, step: step, lines: [], buttons: buttons,
              progress: null, code: "", fields: [], status: "", busy: false, content: false };
    // A screen that waits for the installer says so in its footer.
    if (v.kind === "waiting") {
      v.status = title === this.text("PleaseWait") ? "" : this.text("PleaseWait");
      v.busy = true;
    }
    return v;
  };
  Model.prototype.activity = function () {
    var key = isTrue(this.init.isUninstall) ? "Uninstalling"
            : isTrue(this.init.isUpdate) ? "Updating"
            : isTrue(this.init.isKelpPackageDownloading) ? "Downloading" : "Installing";
    return this.text(key, this.product());
  };

  Model.prototype.progressScreen = function () {
    var v = this.screen(this.activity(), this.text("Preparing"),
                        [this.button("Cancel", "quitClicked")], "progress");
    v.progress = { percent: 0, text: this.text("PercentDone", 0), timeLeft: "" };
    // The frame below the bar shows a product carousel; without one it would
    // only stand empty.
    v.content = !!(this.init.contentURL && (this.init.resourcePathMap || {}).carouselHtml);
    return v;
  };
  // Progress moves the progress screen, also while the quit question covers
  // it; it opens one only over the welcome and waiting screens.
  Model.prototype.updateProgress = function (d) {
    var v = this.view;
    if (v.kind === "question") v = this.beforeQuestion || {};
    if (v.kind !== "progress") {
      if (v !== this.view || v.kind !== "waiting") return;
      v = this.view = this.progressScreen();
    }
    var percent = Math.max(0, Math.min(100, number(d.progress)));
    var low = number(d.minutesLeftMin), high = number(d.minutesLeftMax);
    var timeLeft = high <= 0 ? this.text("EstimatingTimeLeft")
                 : low <= 0 ? this.text("LessThanMinutesLeft", high)
                 : this.text("MinutesLeft", low, high);
    var name = d.productName || this.product();
    var step = isTrue(d.isCoreComponentInstalling) ? this.text("StepCoreComponent")
             : isTrue(d.isSuite) && number(d.totalProducts) > 1
               ? this.text("StepProductOfProducts", number(d.currProdInProgress), number(d.totalProducts), name)
               : this.text(isTrue(this.init.isUninstall) ? "StepRemovingFiles" : "StepProductFiles", name);
    v.step = step;
    v.progress = { percent: percent, text: this.text("PercentDone", percent), timeLeft: timeLeft };
  };

  // An alert's text: the key translated with errorParam in its "{0}", or
  // the param's lines after it when appendParamsAtEnd is "true" (lists such
  // as the conflicting processes come separated by "<br>").
  Model.prototype.alertLines = function (key, param, appendAtEnd) {
    var append = isTrue(appendAtEnd);
    var lines = [key && this.has(key) ? this.text(key, append ? "" : param || "") : this.text("ErrorGeneric")];
    if (param && append)
      String(param).split(/<br\s*\/?>/i).forEach(function (line) {
        line = line.trim();
        if (line) lines.push(line);
      });
    return lines;
  };
  Model.prototype.errorAlert = function (d) {
    var title = d.errorTitle ? this.text(d.errorTitle) : this.text("ErrorTitle");
    var v = this.screen(title, "", [], "error");
    v.lines = this.alertLines(d.errorType, d.errorParam, d.appendParamsAtEnd);
    if (d.errorCode) v.code = this.text("ErrorCode", d.errorCode);
    var buttons = [this.button("Quit", "quitClicked")];
    if (isTrue(d.showLearnMoreButton)) buttons.push(this.button("LearnMore", "learnMoreClicked", { url: d.moreInfoLink || "" }));
    if (isTrue(d.showSkipButton)) buttons.push(this.button("Skip", "skipClicked"));
    if (isTrue(d.showContinue)) buttons.push(this.button("Continue", "retryClicked", {}, true));
    if (isTrue(d.showRetry)) buttons.push(this.button("Retry", "retryClicked", {}, true));
    v.buttons = buttons;
    return v;
  };
  Model.prototype.pathAlert = function (d) {
    var v = this.screen(this.text(d.alertTitle || "ErrorTitle"), "", [], "error");
    v.lines = this.alertLines(d.alertText, d.errorParam, "false");
    v.lines.push(this.text("InstallLocation", d.installLocation || ""));
    if (d.errorCode) v.code = this.text("ErrorCode", d.errorCode);
    var location = { installLocation: d.installLocation || "" };
    var self = this;
    // The alert's own buttons: "Quit" leaves, anything else retries there.
    [d.leftBtnText, d.rightBtnText].forEach(function (label) {
      if (!label) return;
      v.buttons.push(label === "Quit" ? self.button("Quit", "quitClicked")
                                      : self.button(label, "locationRetryClicked", location, true));
    });
    v.buttons.splice(1, 0, this.button("ChangeLocation", "locationChangeClicked", location));
    if (isTrue(d.showSkipButton)) v.buttons.push(this.button("Skip", "skipClicked"));
    return v;
  };
  // The bar of a finished run stands full, whatever the last report said.
  Model.prototype.full = function (v) {
    v.progress = { percent: 100, text: this.text("PercentDone", 100), timeLeft: "" };
    return v;
  };
  // The completion screen while the product starts: the window closes by
  // itself afterwards, so the footer says what happens instead of buttons.
  Model.prototype.launching = function () {
    var update = isTrue(this.init.isUpdate);
    var v = this.screen(this.text(update ? "UpdateComplete" : "InstallComplete"),
                        this.text(update ? "UpdateCompleteText" : "InstallCompleteText", this.product()), [], "finish");
    v.status = this.text("LaunchingProduct", this.product());
    v.busy = true;
    return this.full(v);
  };
  Model.prototype.finishScreen = function (title, text, closeMessage, launch) {
    var v = this.full(this.screen(this.text(title), this.text(text, this.product()), [], "finish"));
    if (launch) v.buttons.push(this.button("Launch", "installFinishLaunchClicked"));
    v.buttons.push(this.button("Close", closeMessage, {}, true));
    return v;
  };
  Model.prototype.suiteResult = function (d) {
    var v = this.finishScreen("InstallComplete", "InstallCompleteText", "installFinishCloseClicked", false);
    var products = d.productDetails || {};
    var self = this;
    Object.keys(products).sort(function (a, b) { return number(a) - number(b); }).forEach(function (key) {
      var p = products[key] || {};
      if (isTrue(p.isError)) {
        v.lines.push(self.text("SuiteResultFailed", p.productName || p.qrpCode || ""));
        if (p.errorCode) v.lines.push(self.text("ErrorCode", p.errorCode));
      } else {
        v.lines.push(self.text("SuiteResultInstalled", p.productName || p.qrpCode || ""));
      }
    });
    return v;
  };

  Model.prototype.installOptions = function (d) {
    var v = this.screen(this.text("InstallOptions"), this.activity(), [], "options");
    this.options = { location: "", language: d.defaultLanguage || "", locked: isTrue(d.locationDropdownDisabled) };
    this.optionScreen(v);
    return v;
  };
  Model.prototype.optionScreen = function (v) {
    var o = this.options;
    v.lines = [this.text("InstallLocation", o.location || this.text("DefaultLocation"))];
    if (o.language) v.lines.push(this.text("InstallLanguage", o.language));
    var chosen = {};
    if (o.location) chosen.installLocation = o.location;
    if (o.language) chosen.installLanguage = o.language;
    v.buttons = [];
    if (!o.locked) v.buttons.push(this.button("ChangeLocation", "loadFileBrowser", { defaultPath: o.location }));
    v.buttons.push(this.button("Continue", "installOptionsContinueClicked", chosen, true));
  };

  // One native-to-page message; this.view is then the screen to draw.
  Model.prototype.receive = function (name, data) {
    var d = parse(data);
    var T = this.text.bind(this);
    switch (name) {
      case "initialize":
        this.init = d;
        this.strings = d.localizationStringMap || {};
        this.view = this.screen(T("Welcome"), "", [], "waiting");
        return;
      case "showMainScreen":
        this.view = this.progressScreen();
        return;
      case "updateProgress":
        this.updateProgress(d);
        return;
      case "showSpinnerScreen":
        this.view = this.screen(T("PleaseWait"), "", [], "waiting");
        return;
      case "showPIIScreen":
        this.view = this.screen(T("PrivacyTitle"), T("PrivacyText"),
                                [this.button("Continue", "piiContinueButtonClicked", { consentButtonLabel: "Continue" }, true)]);
        return;
      case "showInstallOptionScreen":
        this.view = this.installOptions(d);
        return;
      case "pathSelectedInFileBrowser":
        if (this.view.kind !== "options") return;
        this.options.location = d.selectedPath || "";
        this.optionScreen(this.view);
        return;
      case "showSuiteOptionsScreen":
        this.view = this.screen(T("InstallOptions"), this.activity(),
                                [this.button("Continue", "suiteOptionsContinueClicked", {}, true)], "options");
        return;
      case "showDownloadOptionScreen":
        this.view = this.screen(T("DownloadOptions"), this.activity(),
                                [this.button("Continue", "downloadOptionsContinueClicked", {}, true)], "options");
        return;
      case "showPackageExpiredScreen":
        this.view = this.screen(T("PackageExpired"), "", [this.button("Quit", "quitClicked", {}, true),
                                this.button("OpenAdminConsole", "packageExpiredOpenAdminConsoleClicked")], "error");
        return;
      case "showCheckingUpdateScreen":
        this.view = this.screen(T("CheckingForUpdate"), "", []);
        return;
      case "updateTabulaVersion":
        this.init.productVersion = d.updatedTabulaVersion || "";
        return;
      case "showUpdateAvailableScreen":
        this.view = this.screen(T("UpdateAvailable"), this.product(),
                                [this.button("Cancel", "quitClicked"), this.button("UpdateNow", "updateNowClicked", {}, true)]);
        this.view.lines = String(d.updateDescriptionHTML || "").split("#@##@#").filter(function (l) { return l; });
        return;
      case "showNoUpdateAvailableScreen":
        this.view = this.screen(T("NoUpdateAvailable"), this.product(),
                                [this.button("Close", "noUpdateAvailableCloseClicked", {}, true)], "finish");
        return;
      case "showUninstallPreferencesScreen":
        this.view = this.screen(T("UninstallPreferences"), this.product(),
                                [this.button("Keep", "keepUninstallPreferencesClicked", {}, true),
                                 this.button("Remove", "removeUninstallPreferencesClicked")]);
        return;
      case "showInstallFinishScreen":
        this.view = this.finishScreen("InstallComplete", "InstallCompleteText", "installFinishCloseClicked",
                                      !isTrue(d.shouldHideProductLaunch));
        return;
      case "showUpdateFinishScreen":
        this.view = this.finishScreen("UpdateComplete", "UpdateCompleteText", "installFinishCloseClicked",
                                      !isTrue(d.shouldHideProductLaunch));
        return;
      case "showUninstallFinishScreen":
        this.view = this.finishScreen("UninstallComplete", "UninstallCompleteText", "UninstallFinishCloseClicked", false);
        return;
      case "showDownloadFinishScreen":
        this.view = this.full(this.screen(T("DownloadComplete"), T("DownloadCompleteText", d.packageName || this.product()),
                                [this.button("ShowInFolder", "downloadFinishOpenInFinderClicked"),
                                 this.button("Close", "installFinishCloseClicked", {}, true)], "finish"));
        return;
      case "showSuiteInstallFinishScreen":
        this.view = this.suiteResult(d);
        return;
      case "showLaunchingProductScreen":
        this.view = this.launching();
        return;
      case "showQuitConfirmation":
        if (this.view.kind !== "question") this.beforeQuestion = this.view;
        this.view = this.screen(T("QuitConfirmation"), T("QuitConfirmationText"),
                                [this.button("Continue", "quitConfirmationNoClicked", {}, true),
                                 this.button("Quit", "quitConfirmationYesClicked")], "question");
        return;
      case "showQuittingScreen":
        this.view = this.screen(T("Quitting"), "", [], "quitting");
        this.view.busy = true;
        return;
      case "showNoNetworkScreen":
        this.view = this.screen(T("NoNetwork"), T("NoNetworkText"), [this.button("Quit", "quitClicked", {}, true)], "error");
        return;
      case "showProxyAlert":
        this.view = this.screen(T("ProxyTitle"), T("ProxyText"),
                                [this.button("Cancel", "quitClicked", {}, true),
                                 this.button("LogIn", "proxyAlertLoginButtonClicked")], "proxy");
        this.view.fields = ["userName", "password"];
        return;
      case "showErrorAlert":
        this.view = this.errorAlert(d);
        return;
      case "showErrorAlertForPath":
        this.view = this.pathAlert(d);
        return;
      case "showWarningAlert":
        this.view = this.screen(this.text(d.errorTitle || "Warning"), "", [this.button("OK", "warningCloseClicked", {}, true)], "error");
        this.view.lines = [d.errorType && this.has(d.errorType) ? T(d.errorType) : T("ErrorGeneric")];
        return;
      default:
        return;
    }
  };

  // The user pressed button `index` of the screen; `fields` holds the
  // screen's entries by name.
  Model.prototype.press = function (index, fields) {
    var b = this.view.buttons[index];
    if (!b) return;
    var data = {};
    for (var key in b.data) data[key] = b.data[key];
    if (b.message === "proxyAlertLoginButtonClicked") {
      data.userName = (fields && fields.userName) || "";
      data.password = (fields && fields.password) || "";
      data.rememberMe = "false";
    }
    // No screen waits after a quit confirmation is declined: the one before
    // comes back, as native shows saved alerts again itself.
    if (b.message === "quitConfirmationNoClicked" && this.beforeQuestion) this.view = this.beforeQuestion;
    this.send(b.message, data);
  };

  return { Model: Model, english: english };
})();
