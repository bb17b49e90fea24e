// The web installer's screens as plain data: what each message of the
// installer shows and which page messages each of its buttons and links
// sends. page.js draws the view; the model touches no DOM, so it also runs
// without a window.
var InstallerScreens = (function () {
  "use strict";

  // English texts by translation key; the table of "initialize" overrides
  // them. "{appName}" takes the product's name, "{0}" an alert's errorParam.
  var english = {
    "qzi.installer.name": "{appName} Installer",
    "qzi.account.signedInAs": "Signed in as {0}",
    "qzi.product.default": "Lumora",
    "qzi.spinner.title": "Getting things ready…",
    "qzi.spinner.onboarding": "Preparing your first steps…",
    "qzi.status.quitting": "Quitting…",
    "qzi.status.resume": "Resuming the installation…",
    "qzi.status.reconnect": "Reconnecting…",
    "qzi.welcome.title": "Welcome to the {appName} installer",
    "qzi.welcome.desc": "The installer sets up {appName} and the Zarvo desktop app that keeps it up to date.",
    "qzi.welcome.desc.desktopApp": "The installer sets up {appName}, the Zarvo desktop app.",
    "qzi.welcome.elevationInfo": "You will be asked for an administrator's password.",
    "qzi.welcome.ssoInfo": "You will sign in with your Zarvo ID in your web browser.",
    "qzi.welcome.loginItemInfo": "The Zarvo desktop app starts when you log in.",
    "qzi.signin.title": "Sign in",
    "qzi.websso.title": "Continue in your browser",
    "qzi.websso.desc": "Sign in with your Zarvo ID in the browser window that opened. The installation goes on here as soon as you are signed in.",
    "qzi.gdpr.title": "Your privacy",
    "qzi.gdpr.desc": "The installer sends usage information to Zarvo to improve its products.",
    "qzi.gdpr.piiNotice": "Your Zarvo ID is used to link this installation to your account.",
    "qzi.gdpr.learnMore": "Learn more",
    "qzi.gdpr.accountPreferences": "Account preferences",
    "qzi.installation.title": "Setting up {appName}",
    "qzi.installation.title.product": "Installing {appName}",
    "qzi.installation.desc.init": "Getting ready",
    "qzi.installation.desc.qzd": "Installing the desktop app",
    "qzi.installation.desc.packages": "Downloading packages",
    "qzi.installation.desc.product": "Installing the product",
    "qzi.installation.desc.complete": "Almost done",
    "qzi.installation.percent": "{0} %",
    "qzi.installation.estimating": "Estimating the time left…",
    "qzi.installation.lessThanMinutes": "Less than {0} minutes left",
    "qzi.installation.minutesLeft": "{0} to {1} minutes left",
    "qzi.installation.slow": "This is taking longer than usual. The installation goes on.",
    "qzi.toast.complete": "{appName} is almost ready.",
    "qzi.toast.alreadyRunning": "The installer is already running: the installation goes on in this window.",
    "qzi.installComplete.title": "{appName} is installed",
    "qzi.installComplete.desc": "Open the desktop app to start using {appName}.",
    "qzi.launching.title": "Installation complete",
    "qzi.launching.desc": "Opening {appName}…",
    "qzi.survey.title": "Tell us about you",
    "qzi.survey.done": "Thank you for your answers.",
    "qzi.onboarding.title": "Get started",
    "qzi.quit.title": "Quit the installation?",
    "qzi.quit.desc": "{appName} is not installed yet.",
    "qzi.quit.feedbackQuestion": "Why are you leaving? (optional)",
    "qzi.quit.feedback.NoZarvoID": "I don't have a Zarvo ID",
    "qzi.quit.feedback.CantRememberZarvoID": "I can't remember my Zarvo ID",
    "qzi.quit.feedback.DontKnowAdmin": "I don't know the administrator's password",
    "qzi.quit.feedback.NoPermissions": "I'm not allowed to install apps",
    "qzi.quit.feedback.InstallDifferentApp": "I want to install a different app",
    "qzi.quit.feedback.ChangedMind": "I changed my mind",
    "qzi.quit.feedback.InstallerStuck": "The installer seems stuck",
    "qzi.quit.feedback.TakingTooLong": "It's taking too long",
    "qzi.quit.feedback.NoDataCollected": "I don't want my data collected",
    "qzi.quit.feedback.SomethingElse": "Something else",
    "qzi.lwtConsent.desc": "Send the installer's logs to Zarvo to help fix the problem",
    "qzi.lwt.quit.title": "Stop collecting the logs?",
    "qzi.lwt.quit.desc": "The logs are not sent yet.",
    "qzi.lwt.progress.title": "Collecting the installer's logs",
    "qzi.lwt.progress.desc": "This can take a few minutes. The installer closes when it is done.",
    "qzi.lwt.complete.title": "Log collection has ended",
    "qzi.lwt.complete.desc": "Thank you for helping us improve the installer.",
    "qzi.proxy.title": "Sign in to your proxy server",
    "qzi.proxy.desc": "Your network's proxy server asks for a user name and password.",
    "qzi.proxy.userName": "User name",
    "qzi.proxy.password": "Password",
    "qzi.proxy.rememberMe": "Remember me",
    "qzi.error.title.default": "Something went wrong",
    "qzi.error.title.information": "Please note",
    "qzi.error.title.confirmation": "Please confirm",
    "qzi.error.code": "Error code: {0}",
    "qzi.error.fixesTitle": "What you can do:",
    "qzi.error.moreInfo": "Learn more",
    "qzi.button.continue": "Continue",
    "qzi.button.cancel": "Cancel",
    "qzi.button.retry": "Retry",
    "qzi.button.quitInstallation": "Quit installation",
    "qzi.button.quit": "Quit",
    "qzi.button.systemReq": "System requirements",
    "qzi.button.installLumora": "Install the desktop app",
    "qzi.button.download": "Download",
    "qzi.button.continueInstall": "Continue installation",
    "qzi.button.keepInstalling": "Continue installation",
    "qzi.button.keepCollecting": "Keep collecting",
    "qzi.button.signIn": "Sign in",
    "qzi.button.openApp": "Open the desktop app",
    "qzi.button.skip": "Skip",
    "qzi.button.next": "Next",
    "qzi.button.close": "Close",
    "qzi.button.ok": "OK",
    "qzi.error.generic": "An unexpected error stopped the installation.",
    "qzi.error.init.generic": "The installer could not start.",
    "qzi.error.info.generic.title": "The installation could not go on",
    "qzi.error.download.failedKTW": "A download failed.",
    "qzi.error.init.compatibility.esd": "This system cannot run version {0} of the desktop app.",
    "qzi.error.init.compatibility.generic": "This system does not meet the requirements of the installer.",
    "qzi.error.init.caseSensitiveVolume": "The installer cannot install on a case-sensitive volume.",
    "qzi.error.install.lowDiskSpace": "There is not enough disk space for the installation.",
    "qzi.error.lowDiskSpace.title": "Not enough disk space",
    "qzi.error.lowDiskSpace.neededAndFree": "At least {0} are needed; {1} are free.",
    "qzi.error.lowDiskSpace.free": "{0} are free on the disk.",
    "qzi.error.install.adminPrivilege": "The installation needs an administrator's rights.",
    "qzi.error.install.invalidArchitecture.mac": "This installer does not support the processor of this computer.",
    "qzi.error.product.noProgress.title": "The installation cannot go on",
    "qzi.error.install.fileAccess": "A file of the installation could not be accessed.",
    "qzi.error.install.fileExtraction": "The installation's files could not be extracted.",
    "qzi.error.install.fileCopy": "A file could not be copied.",
    "qzi.error.install.fileCreate": "A file could not be created.",
    "qzi.error.install.fileBackup": "A file could not be backed up.",
    "qzi.error.init.networkPath": "The installer cannot run from a network location. Copy it to this computer first.",
    "qzi.error.init.anotherInstallerRunning": "Another installer is running. Wait until it finishes, then try again.",
    "qzi.error.anotherInstallerRunning.title": "Another installer is running",
    "qzi.error.install.zorRunning": "A Zarvo update is running. Wait until it finishes, then try again.",
    "qzi.error.install.notifierRunning": "A Zarvo notifier is running. Close it, then try again.",
    "qzi.error.install.qzdRunning": "The desktop app is running. Quit it, then try again.",
    "qzi.error.init.anotherMSIRunning": "Another installation is running. Wait until it finishes, then try again.",
    "qzi.error.init.anotherMSIRunning.title": "Another installation is running",
    "qzi.error.install.browserPluginLoaded": "A browser plug-in of Zarvo is in use. Quit your browsers, then try again.",
    "qzi.error.install.downloadStatus": "The download did not finish.",
    "qzi.error.download.extraction": "The downloaded files could not be extracted.",
    "qzi.error.download.fileAccess": "The downloaded files could not be accessed.",
    "qzi.error.download.validation": "The downloaded files are damaged.",
    "qzi.error.generic.serverUnreachable": "The installer cannot reach Zarvo's servers.",
    "qzi.error.generic.serverUnreachable.title": "Servers not reachable",
    "qzi.error.generic.networkUnavailable": "This computer is not connected to the internet.",
    "qzi.error.generic.networkUnavailable.title": "No internet connection",
    "qzi.error.download.serverUnresponsive": "The download server is not responding. Try again in a few minutes.",
    "qzi.error.download.lowDiskSpace": "There is not enough disk space for the download.",
    "qzi.error.download.permision": "The installer is not allowed to save the download.",
    "qzi.error.download.generic": "The download failed.",
    "qzi.error.download.proxy": "The proxy server refused the connection.",
    "qzi.error.init.compatibility.product.olderVersionAvailable": "The latest version of {appName} does not run on this system; an older version does.",
    "qzi.error.init.compatibility.product.olderVersionAvailable.title": "An older version is available",
    "qzi.error.init.compatibility.product.permissive": "{appName} runs on this system, but some features may not work.",
    "qzi.error.init.compatibility.product.permissive.title": "Some features may not work",
    "qzi.error.init.compatibility.product.olderVersionPermissive": "An older version of {appName} runs on this system, but some features may not work.",
    "qzi.error.init.compatibility.product.generic": "{appName} does not run on this system.",
    "qzi.error.init.compatibility.product.generic.title": "System not supported",
    "qzi.error.product.update.details": "{appName} needs version {minOS} or later of the operating system.",
    "qzi.error.product.updateRequired": "Update the operating system to install {appName}.",
    "qzi.error.product.updateRequired.title": "System update required",
    "qzi.error.install.translated.version.macarm64": "A version of {appName} for this processor is not available yet; the installer offers the translated version.",
    "qzi.error.install.translated.version.title": "Install the translated version?",
    "qzi.error.product.noProgress": "The desktop app stopped answering. Finish the installation there.",
    "qzi.error.product.invalidFile": "A file of the installation is damaged.",
    "qzi.error.product.genericExtraction": "The product's files could not be extracted.",
    "qzi.error.product.diskSpace": "There is not enough disk space for {appName}.",
    "qzi.error.product.writeError": "A file could not be written.",
    "qzi.error.product.conflictingProcess": "Close these applications, then continue:",
    "qzi.error.product.conflictingProcess.title": "Close these applications",
    "qzi.error.product.diskSpace.location": "There is not enough disk space at the install location.",
    "qzi.error.product.diskSpace.location.title": "Not enough disk space",
    "qzi.error.product.noMemory": "There is not enough memory for the installation.",
    "qzi.error.product.accessPermission": "The installer is not allowed to write to the install location.",
    "qzi.error.product.accessPermission.title": "Location not accessible",
    "qzi.error.product.fileAlreadyExist": "A file of the installation already exists.",
    "qzi.error.product.fileMove": "A file could not be moved.",
    "qzi.error.product.fileCopy": "A file could not be copied.",
    "qzi.error.product.folderDel": "A folder could not be deleted.",
    "qzi.error.product.fileDel": "A file could not be deleted.",
    "qzi.error.product.registry": "The system's settings could not be updated.",
    "qzi.error.product.pathInvalid": "The install location is not valid.",
    "qzi.error.product.pathInvalid.title": "Invalid location",
    "qzi.error.product.higherVersionInstalled": "A newer version of {appName} is already installed.",
    "qzi.error.product.pathUnavailable": "The install location is not available.",
    "qzi.error.product.maxPath": "The install location's path is too long.",
    "qzi.error.product.betaVersion": "A pre-release version of {appName} is installed. Remove it, then try again.",
    "qzi.error.product.SyncFailure": "The installation could not be synchronised.",
    "qzi.error.product.dllPatchRequired": "A system component needs an update first.",
    "qzi.error.product.userIneligible": "Your Zarvo ID does not include {appName}.",
    "qzi.error.product.userIneligible.title": "Not included in your plan",
    "qzi.error.product.platformIneligible.macarm64": "{appName} is not available for this processor.",
    "qzi.error.product.platformIneligible.generic": "{appName} is not available for this system.",
    "qzi.error.product.generic": "{appName} could not be installed.",
    "qzi.error.fix.disableAntivirus": "Turn off your antivirus software for the installation.",
    "qzi.error.fix.freeDiskSpace": "Free some space on the disk, then try again.",
    "qzi.error.fix.quitAndRestart": "Quit the installer and start it again.",
    "qzi.error.fix.mac.openActivityMonitor": "Close the other installer in the system monitor.",
    "qzi.error.fix.mac.openActivityMonitor.link": "Open the system monitor",
    "qzi.error.fix.restartMachine": "Restart the computer, then start the installer again.",
    "qzi.error.fix.runDiskUtility": "Check the disk with the disk utility.",
    "qzi.error.fix.checkFirewall": "Check that your firewall lets the installer connect.",
    "qzi.error.fix.checkNetwork": "Check your internet connection.",
    "qzi.error.fix.product.generic": "Check the system requirements of {appName}.",
    "qzi.error.fix.product.editLocationFreeSpace": "Free some space, or choose another install location.",
    "qzi.error.fix.product.editLocationFreeSpace.link": "Change the location",
    "qzi.error.fix.product.editLocation": "Choose another install location.",
    "qzi.error.fix.product.editLocation.link": "Change the location",
    "qzi.error.fix.product.openQZD": "Finish the installation in the desktop app.",
    "qzi.error.fix.product.openQZD.link": "Open the desktop app",
    "qzi.error.fix.product.quitLaunch": "Quit the installer; the desktop app stays open.",
    "qzi.error.fix.product.installInQZD": "You can install the desktop app and pick another app there."
  };

  // Fixes with a link: the page message the link sends.
  var fixLinks = {
    "mac.openActivityMonitor": "openTaskManager",
    "product.editLocationFreeSpace": "editLocationClicked",
    "product.editLocation": "editLocationClicked",
    "product.openQZD": "openQZD"
  };

  // The shown code's letter: the message carries the decimal code only, the
  // letter follows the alert's source. The web installer's own alerts are
  // "K"; the product install's alerts "C"; the workflow's errors "P". Keys
  // both tables use are the workflow's only for the workflow's codes.
  var ownCodes = { "702": true, "703": true };
  var workflowCodesOfSharedKeys = {
    "qzi.error.init.anotherMSIRunning": ["87"],
    "qzi.error.generic.serverUnreachable": ["206"],
    "qzi.error.generic.networkUnavailable": ["206"],
    "qzi.error.init.compatibility.generic": ["21"]
  };
  function codeLetter(key, code) {
    if (ownCodes[code]) return "K";
    var shared = workflowCodesOfSharedKeys[key];
    if (shared) return shared.indexOf(code) >= 0 ? "P" : "C";
    if (key.indexOf("qzi.error.product.") === 0 && key !== "qzi.error.product.updateRequired") return "C";
    return "P";
  }

  function parse(data) {
    if (data && typeof data === "object") return data;
    try {
      var value = JSON.parse(data || "{}");
      return value && typeof value === "object" ? value : {};
    } catch (e) {
      return {};
    }
  }
  function isTrue(value) { return value === true || value === "true"; }
  function number(value) {
    var n = parseFloat(value);
    return isNaN(n) ? 0 : n;
  }
  function text(value) { return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value); }

  function Model(send) {
    this.send = send || function () {};
    this.strings = {};
    this.init = {};
    this.view = this.screen("waiting", this.t("qzi.spinner.title"), []);
    this.view.spinner = true;
    this.toast = null;
  }

  // An installer without a product of its own installs the desktop app.
  Model.prototype.named = function () { return text(this.init.applicationName) !== ""; };
  Model.prototype.product = function () {
    if (this.named()) return text(this.init.applicationName);
    var entry = this.strings["qzi.product.default"];
    return typeof entry === "string" && entry !== "" ? entry : english["qzi.product.default"];
  };
  // Who is signed in, for the page's header; empty until the installer says.
  Model.prototype.account = function () {
    return this.user ? this.t("qzi.account.signedInAs", this.user) : "";
  };
  Model.prototype.has = function (key) {
    return (typeof this.strings[key] === "string" && this.strings[key] !== "") || english[key] !== undefined;
  };
  // The text of `key`, "{appName}" and "{0}", "{1}"... filled in; a key
  // without any text shows as itself (a fix or detail the native side
  // wrote as a sentence).
  Model.prototype.t = function (key) {
    var entry = this.strings[key];
    var format = typeof entry === "string" && entry !== "" ? entry : english[key];
    if (format === undefined) format = key;
    var args = Array.prototype.slice.call(arguments, 1);
    var product = this.product();
    return String(format).replace(/\{appName\}/g, product).replace(/\{(\d+)\}/g, function (all, i) {
      return args[i] !== undefined ? String(args[i]) : "";
    });
  };

  Model.prototype.screen = function (kind, title, lines, buttons) {
    return { kind: kind, title: title, lines: lines || [], info: [], progress: null, fixes: [],
             links: [], code: "", fields: [], choices: null, consent: null, spinner: false,
             buttons: buttons || [] };
  };
  // A button: its label and the page messages it sends, in order ([name,
  // data text] each; "$consent", "$feedback" and "$proxy" data are filled
  // from the screen's inputs when it is pressed).
  Model.prototype.button = function (labelKey, sends, isDefault) {
    return { label: this.t(labelKey), sends: sends, isDefault: !!isDefault };
  };
  // A finished install's screen keeps the bar, full: the last reports come
  // too close to the end for a person to see them on the progress screen.
  Model.prototype.full = function (v) {
    v.progress = { percent: 100, value: 100, text: this.t("qzi.installation.percent", 100), timeLeft: "",
                   slow: false, toastTimer: false };
    return v;
  };
  Model.prototype.spinnerScreen = function (kind, titleKey, lines, buttons) {
    var v = this.screen(kind, this.t(titleKey), lines, buttons);
    v.spinner = true;
    return v;
  };

  Model.prototype.welcome = function (d) {
    var desc = this.named() && !isTrue(this.init.isQZDOnly) ? "qzi.welcome.desc" : "qzi.welcome.desc.desktopApp";
    var v = this.screen("welcome", this.t("qzi.welcome.title"), [this.t(desc)],
                        [this.button("qzi.button.cancel", [["cancelButtonClicked", "{}"]]),
                         this.button("qzi.button.continue", [["welcomeContinue", "{}"]], true)]);
    if (isTrue(d.showElevationInfo)) v.info.push(this.t("qzi.welcome.elevationInfo"));
    if (isTrue(d.showSSOInfo)) v.info.push(this.t("qzi.welcome.ssoInfo"));
    if (isTrue(d.showLoginItemInfo)) v.info.push(this.t("qzi.welcome.loginItemInfo"));
    return v;
  };
  Model.prototype.gdpr = function (d) {
    var v = this.screen("gdpr", this.t("qzi.gdpr.title"), [this.t("qzi.gdpr.desc")],
                        [this.button("qzi.button.cancel", [["cancelButtonClicked", "{}"]]),
                         this.button("qzi.button.continue", [["gdprConfirmed", "{}"]], true)]);
    if (isTrue(d.showPIINotice)) {
      v.lines.push(this.t("qzi.gdpr.piiNotice"));
      v.links.push({ label: this.t("qzi.gdpr.learnMore"), sends: [["piiLearnMoreClicked", "{}"]] });
      v.links.push({ label: this.t("qzi.gdpr.accountPreferences"), sends: [["piiAccountPreferencesClicked", "{}"]] });
    }
    return v;
  };

  Model.prototype.progressScreen = function () {
    var v = this.screen("progress", this.t("qzi.installation.title"), [this.t("qzi.installation.desc.init")],
                        [this.button("qzi.button.cancel", [["cancelButtonClicked", "{}"]])]);
    v.progress = { percent: 0, value: 0, text: this.t("qzi.installation.percent", 0),
                   timeLeft: this.t("qzi.installation.estimating"), slow: false, toastTimer: false };
    return v;
  };
  // Progress moves the progress screen, also while the quit question covers
  // it; it opens one over the waiting and welcome screens, never over an
  // alert, which waits for its answer.
  Model.prototype.updateProgress = function (d) {
    var v = this.view;
    if (v.kind === "question") v = this.beforeQuestion || {};
    if (v.kind !== "progress") {
      if (v !== this.view || (v.kind !== "waiting" && v.kind !== "welcome" && v.kind !== "gdpr" && v.kind !== "signin"))
        return;
      v = this.view = this.progressScreen();
    }
    var value = Math.max(0, Math.min(100, number(d.progress)));
    var percent = Math.floor(value);
    var low = Math.floor(number(d.minutesLeftMin)), high = Math.floor(number(d.minutesLeftMax));
    v.title = this.t(d.progressTitle ? text(d.progressTitle) : "qzi.installation.title");
    v.lines = d.progressDescription ? [this.t(text(d.progressDescription))] : v.lines;
    v.progress = {
      percent: percent, value: value, text: this.t("qzi.installation.percent", percent),
      // A full bar has no time left to tell.
      timeLeft: percent >= 100 ? ""
              : high <= 0 ? this.t("qzi.installation.estimating")
              : low <= 0 ? this.t("qzi.installation.lessThanMinutes", high)
              : this.t("qzi.installation.minutesLeft", low, high),
      slow: isTrue(d.slowDownProgress), toastTimer: isTrue(d.isToastTimerNeeded)
    };
  };

  // An alert's lines: the message with errorParam in its "{0}", or with the
  // param's lines after it when appendParamsAtEnd is "true" (lists such as
  // the conflicting processes come separated by "<br>" or line ends).
  Model.prototype.alertLines = function (d) {
    var key = text(d.errorType) || "qzi.error.generic";
    var param = text(d.errorParam);
    var append = isTrue(d.appendParamsAtEnd);
    var lines = [this.t(key, append ? "" : param)];
    if (append && param)
      param.split(/<br\s*\/?>|\n/i).forEach(function (line) {
        line = line.replace(/^\s+|\s+$/g, "");
        if (line) lines.push(line);
      });
    // A disk-space alert's param holds its figures, each only when known.
    if (/\.lowDiskSpace$/.test(key) && param.charAt(0) === "{") {
      var figures = {};
      try { figures = JSON.parse(param) || {}; } catch (e) { figures = {}; }
      var needed = text(figures.needed), free = text(figures.free);
      if (needed && free) lines.push(this.t("qzi.error.lowDiskSpace.neededAndFree", needed, free));
      else if (free) lines.push(this.t("qzi.error.lowDiskSpace.free", free));
    }
    if (d.additionalErrorDescription) lines.push(this.t("qzi.error.fix." + text(d.additionalErrorDescription)));
    return lines;
  };
  Model.prototype.alertButtons = function (d, v) {
    var b = d.buttonsData && typeof d.buttonsData === "object" ? d.buttonsData : {};
    var quitAtOnce = !isTrue(b.showQuitConfirm);
    function sends(id, action) {
      if (action === "onQuit")
        // The alert's own quit asks nothing more unless the native side wants
        // its quit question; log consent, when offered, goes with it.
        return quitAtOnce ? [["quitConfirmationYesClicked", "$consent"]] : [["cancelButtonClicked", "{}"]];
      if (b.confirmActionUrl) return [["openurl", text(b.confirmActionUrl)]];
      if (id === "installLumora") return [["ignoreProductInstall", "{}"], ["retryClicked", "{}"]];
      return [["retryClicked", "{}"]];
    }
    var buttons = [];
    if (b.secondaryButtonStr)
      buttons.push(this.button("qzi.button." + b.secondaryButtonStr,
                               sends(text(b.secondaryButtonStr), text(b.secondaryButtonActionStr) || "onQuit")));
    var primary = text(b.primaryButtonStr) || "quitInstallation";
    buttons.push(this.button("qzi.button." + primary,
                             sends(primary, text(b.primaryButtonActionStr) || (b.primaryButtonStr ? "onConfirm" : "onQuit")),
                             true));
    var lwt = d.lwtData && typeof d.lwtData === "object" ? d.lwtData : {};
    if (quitAtOnce && isTrue(lwt.enableLwt))
      v.consent = { label: this.t("qzi.lwtConsent.desc"), checked: isTrue(lwt.lwtConsentPrechecked) };
    return buttons;
  };
  Model.prototype.errorAlert = function (d) {
    var kind = d.dialogType === "information" ? "information" : d.dialogType === "confirmation" ? "confirmation" : "error";
    var title = d.errorTitle ? this.t(text(d.errorTitle))
              : this.t(kind === "error" ? "qzi.error.title.default" : "qzi.error.title." + kind);
    var v = this.screen(kind, title, this.alertLines(d), []);
    var self = this;
    var fixes = Array.isArray(d.errorFixes) ? d.errorFixes : [];
    fixes.forEach(function (fix) {
      fix = text(fix);
      // A detail of the compatibility check is a sentence of its own.
      var key = "qzi.error.fix." + fix;
      var entry = { text: self.has(key) ? self.t(key) : self.t(fix), link: null };
      if (fixLinks[fix])
        entry.link = { label: self.t(key + ".link"),
                       sends: [["errorLinkClicked", fix], [fixLinks[fix], "{}"]] };
      v.fixes.push(entry);
    });
    if (d.moreInfoLink)
      v.links.push({ label: this.t("qzi.error.moreInfo"),
                     sends: [["errorLinkClicked", text(d.moreInfoLink)], ["openurl", text(d.moreInfoLink)]] });
    var code = text(d.errorCode);
    if (code) v.code = this.t("qzi.error.code", codeLetter(text(d.errorType), code) + code);
    v.buttons = this.alertButtons(d, v);
    return v;
  };
  Model.prototype.proxyAlert = function () {
    var v = this.screen("proxy", this.t("qzi.proxy.title"), [this.t("qzi.proxy.desc")],
                        [this.button("qzi.button.quit", [["cancelButtonClicked", "{}"]]),
                         this.button("qzi.button.signIn", [["proxyAlertLoginButtonClicked", "$proxy"]], true)]);
    v.fields = [{ name: "userName", label: this.t("qzi.proxy.userName"), secret: false },
                { name: "password", label: this.t("qzi.proxy.password"), secret: true }];
    v.consent = { label: this.t("qzi.proxy.rememberMe"), checked: false };
    return v;
  };
  Model.prototype.quitQuestion = function (d) {
    var v = this.screen("question", this.t("qzi.quit.title"), [this.t("qzi.quit.desc")],
                        [this.button("qzi.button.quit", [["quitConfirmationYesClicked", "$feedback"]]),
                         this.button("qzi.button.keepInstalling", [["quitConfirmationNoClicked", ""]], true)]);
    var options = Array.isArray(d.feedbackOptions) ? d.feedbackOptions : [];
    if (isTrue(d.showQuitConfirmationFeedback) && options.length) {
      var self = this;
      v.choices = { label: this.t("qzi.quit.feedbackQuestion"), selected: "",
                    options: options.map(function (id) {
                      id = text(id);
                      return { id: id, label: self.t("qzi.quit.feedback." + id) };
                    }) };
    }
    var lwt = d.lwtData && typeof d.lwtData === "object" ? d.lwtData : {};
    if (isTrue(lwt.enableLwt))
      v.consent = { label: this.t("qzi.lwtConsent.desc"), checked: isTrue(lwt.lwtConsentPrechecked) };
    return v;
  };
  Model.prototype.question = function (v) {
    var before = this.view.kind === "question" ? this.beforeQuestion : this.view;
    // Declining goes back to the screen below; an alert there was answered
    // by the question, so a waiting screen takes its place.
    this.beforeQuestion = before && before.kind !== "error" && before.kind !== "information" &&
                          before.kind !== "confirmation" && before.kind !== "proxy"
                          ? before : this.spinnerScreen("waiting", "qzi.spinner.title");
    this.view = v;
  };

  // The questionnaire: {"error": "false", "data": {"intentCategory",
  // "questions": [{"id", "text", "options": [{"id", "label"}]}]}}.
  Model.prototype.loadSurvey = function (d) {
    var data = d.data && typeof d.data === "object" ? d.data : {};
    var questions = Array.isArray(data.questions) ? data.questions : [];
    if (isTrue(d.error) || !questions.length) {
      this.survey = null;
      return;
    }
    this.survey = { category: text(data.intentCategory) || "UserSignals", questions: questions, at: 0, answers: {} };
    this.surveyRendered();
  };
  Model.prototype.surveyQuestion = function () {
    var s = this.survey;
    if (!s || s.at >= s.questions.length) return null;
    var q = s.questions[s.at] || {};
    return { title: this.t("qzi.survey.title"), question: text(q.text), skip: this.t("qzi.button.skip"),
             options: (Array.isArray(q.options) ? q.options : []).map(function (o) {
               return { id: text(o && o.id), label: text(o && o.label) };
             }) };
  };
  Model.prototype.surveyRendered = function () {
    var s = this.survey;
    var q = s.questions[s.at] || {};
    this.send("surveyRendered", JSON.stringify({ type: "question", intentCategory: s.category,
                                                 data: { question: text(q.id) } }));
  };
  Model.prototype.surveyAnswer = function (optionId) {
    var s = this.survey;
    if (!s) return;
    var q = s.questions[s.at] || {};
    if (optionId === null) {
      this.send("surveyAction", JSON.stringify({ type: "Skipped", intentCategory: s.category }));
    } else {
      s.answers[text(q.id)] = optionId;
      this.send("surveyAction", JSON.stringify({ type: "Answered", intentCategory: s.category,
                                                 data: { question: text(q.id), answer: optionId } }));
    }
    s.at += 1;
    if (s.at < s.questions.length && optionId !== null) {
      this.surveyRendered();
      return;
    }
    this.send("surveyRendered", JSON.stringify({ type: "summary", intentCategory: s.category, data: s.answers }));
    this.send("surveyAllQuestionsAnswered", "{}");
    s.done = true;
  };

  // Onboarding cards, beside the progress: {"error": "false", "data":
  // {"cards": [{"title", "text"}]}}.
  Model.prototype.loadOnboarding = function (d) {
    var data = d.data && typeof d.data === "object" ? d.data : {};
    var cards = Array.isArray(data.cards) ? data.cards : [];
    var shown = [];
    cards.forEach(function (card) {
      if (card && typeof card === "object" && (card.title || card.text))
        shown.push({ title: text(card.title), text: text(card.text) });
    });
    if (isTrue(d.error) || !shown.length) return;
    this.onboarding = { title: this.t("qzi.onboarding.title"), cards: shown, close: this.t("qzi.button.close") };
    this.send("onboardingRendered", JSON.stringify({ type: "screen", view_type: "full" }));
  };
  Model.prototype.closeOnboarding = function () {
    var o = this.onboarding;
    if (!o) return;
    this.onboarding = null;
    this.send("onboardingAction", JSON.stringify({ context_guid: "", type: "click", subType: "close", value: "",
                                                   sequence: String(o.cards.length), count: String(o.cards.length) }));
  };

  // One message of the installer; this.view is then the screen to draw.
  Model.prototype.receive = function (name, data) {
    var d = parse(data);
    switch (name) {
      case "updateUserProfile":
        this.user = text(d.email);
        return;
      // The messaging client's settings, kept for the page's client: they
      // change no screen.
      case "initMessagingClient":
        this.messaging = d;
        return;
      case "initialize":
      case "reinitialize":
        this.init = d;
        this.strings = d.localizationStringMap && typeof d.localizationStringMap === "object" ? d.localizationStringMap : {};
        return;
      case "showSpinnerScreen":
        this.view = this.spinnerScreen("waiting", "qzi.spinner.title");
        return;
      case "showOnboardingSpinner":
        this.view = this.spinnerScreen("waiting", "qzi.spinner.onboarding");
        return;
      case "showQuittingScreen":
        this.view = this.spinnerScreen("quitting", "qzi.status.quitting");
        return;
      case "showResumeScreen":
        this.view = this.spinnerScreen("waiting", "qzi.status.resume");
        return;
      case "showReconnectScreen":
        this.view = this.spinnerScreen("waiting", "qzi.status.reconnect");
        return;
      case "showWelcomeScreen":
        this.view = this.welcome(d);
        return;
      case "showWebSSOPollingScreen":
        this.view = this.spinnerScreen("signin", "qzi.websso.title", [this.t("qzi.websso.desc")],
                                       [this.button("qzi.button.cancel", [["cancelButtonClicked", "{}"]])]);
        return;
      case "showPAVOScreen":
        // The sign-in page fills the window below the title bar.
        this.view = this.screen("signin", this.t("qzi.signin.title"), []);
        return;
      case "showGDPRScreen":
        this.view = this.gdpr(d);
        return;
      case "showMainScreen":
      case "showProgressScreen":
        if (this.view.kind !== "progress") this.view = this.progressScreen();
        return;
      case "updateProgress":
        this.updateProgress(d);
        return;
      case "showInstallCompleteToast":
        this.toast = { text: this.t("qzi.toast.complete"), dismiss: [["sendToastAnalytics", JSON.stringify(
          { "event.type": "click", "event.subType": "toast", "event.value": "install-complete", "content.action": "dismiss" })]] };
        return;
      case "showSameInstallerAlreadyRunningExperience":
        this.toast = { text: this.t("qzi.toast.alreadyRunning"), dismiss: [] };
        return;
      case "showErrorAlert":
      case "showCompatibilityErrorAlert":
        // An alert says what happened: no toast stays over it.
        this.toast = null;
        this.view = this.errorAlert(d);
        return;
      case "showProxyAlert":
        this.toast = null;
        this.view = this.proxyAlert();
        return;
      case "showQuitConfirmation":
        this.question(this.quitQuestion(d));
        return;
      case "showLWTQuitConfirm":
        this.question(this.screen("question", this.t("qzi.lwt.quit.title"), [this.t("qzi.lwt.quit.desc")],
                                  [this.button("qzi.button.quit", [["quitConfirmationYesClicked",
                                    JSON.stringify({ feedback: "", lwtConsentValue: false })]]),
                                   this.button("qzi.button.keepCollecting", [["quitConfirmationNoClicked", ""]], true)]));
        return;
      case "showLWTProgress":
        this.view = this.spinnerScreen("lwt", "qzi.lwt.progress.title", [this.t("qzi.lwt.progress.desc")],
                                       [this.button("qzi.button.quit", [["cancelButtonClicked", "{}"]])]);
        return;
      case "showLWTComplete":
        this.view = this.screen("lwt", this.t("qzi.lwt.complete.title"), [this.t("qzi.lwt.complete.desc")],
                                [this.button("qzi.button.close", [["postLWTWorkflowQuit", "{}"]], true)]);
        return;
      case "showInstallComplete":
        this.view = this.full(this.screen("complete", this.t("qzi.installComplete.title"), [this.t("qzi.installComplete.desc")],
                                          [this.button("qzi.button.openApp", [["openQZD", "{}"]], true)]));
        return;
      case "showLaunchingScreen":
        this.view = this.full(this.spinnerScreen("complete", "qzi.launching.title", [this.t("qzi.launching.desc")]));
        this.view.done = true;
        return;
      case "loadSurvey":
        this.loadSurvey(d);
        return;
      case "loadOnboarding":
        this.loadOnboarding(d);
        return;
      default:
        return;
    }
  };

  // The person pressed button `index` of the screen; `inputs` holds the
  // screen's entries: {fields: {name: text}, consent: bool, choice: id}.
  Model.prototype.press = function (index, inputs) {
    var b = this.view.buttons[index];
    if (b) this.run(b.sends, inputs);
  };
  Model.prototype.follow = function (link, inputs) { if (link) this.run(link.sends, inputs); };
  Model.prototype.run = function (sends, inputs) {
    inputs = inputs || {};
    var fields = inputs.fields || {};
    var self = this;
    // Declining the quit question brings back the screen below it.
    (sends || []).forEach(function (s) {
      var data = s[1];
      if (data === "$consent") data = JSON.stringify({ feedback: "", lwtConsentValue: !!inputs.consent });
      else if (data === "$feedback")
        data = JSON.stringify({ feedback: inputs.choice ? JSON.stringify({ feedbackOption: inputs.choice }) : "",
                                lwtConsentValue: !!inputs.consent });
      else if (data === "$proxy")
        data = JSON.stringify({ userName: text(fields.userName), password: text(fields.password),
                                rememberMe: inputs.consent ? "true" : "false" });
      if (s[0] === "quitConfirmationNoClicked" && self.beforeQuestion) {
        self.view = self.beforeQuestion;
        self.beforeQuestion = null;
      }
      self.send(s[0], data);
    });
  };
  Model.prototype.dismissToast = function () {
    var toast = this.toast;
    this.toast = null;
    if (toast) this.run(toast.dismiss);
  };
  // The progress stood still while the toast timer ran: the person is told,
  // and the native side records it.
  Model.prototype.progressStalled = function () {
    var v = this.view;
    if (v.kind !== "progress" || !v.progress || !v.progress.toastTimer) return false;
    this.toast = { text: this.t("qzi.installation.slow"), dismiss: [] };
    this.send("delayToastAction", JSON.stringify({ "event.type": "render", "event.subtype": "toast" }));
    return true;
  };

  return { Model: Model, english: english };
})();
