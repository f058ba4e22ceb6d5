// Names of the launcher's UI texts. Each name says what its text shows; the
// number is the text's id, the key of the five text tables beside this header
// (texts_*.cc), so it never changes. Only the texts the launcher's code reads
// have a name. Code reads a text as `texts[text::kGameExitedWithCode]`.
//
// Names follow the meaning of the English text, not its first words; where two
// ids carry the same English words, the name says where each is used (kPlay on
// the tab and the Play button, kPlayHint in the footer). One constant a line, in
// the form below with an optional trailing comment: a test reads this file and
// checks that each named text exists in every language.
#pragma once

namespace launcher::text {

// The page frame: header tabs, install steps, status bar, overlays.
inline constexpr int kPlay = 0;
inline constexpr int kAchievements = 1;
inline constexpr int kControls = 2;
inline constexpr int kSettings = 3;
inline constexpr int kMods = 694;
inline constexpr int kDonate = 8;
inline constexpr int kVersion = 9;
inline constexpr int kStepWelcome = 256;
inline constexpr int kStepIsoFile = 257;
inline constexpr int kStepInstallation = 258;
inline constexpr int kStepReady = 259;
inline constexpr int kKeyboardAndMouse = 391;
inline constexpr int kGuitarConnected = 392;
inline constexpr int kDrumKitConnected = 393;
inline constexpr int kControllerConnected = 394;
inline constexpr int kStartingTheGame = 309;

// Footer hints: what the buttons shown in the status bar do.
inline constexpr int kSelect = 11;
inline constexpr int kBack = 12;
inline constexpr int kPlayHint = 13;  // the footer's word for the Play button
inline constexpr int kQuit = 17;
inline constexpr int kCancel = 251;
inline constexpr int kRemove = 327;
inline constexpr int kChangeValue = 389;
inline constexpr int kReset = 390;
inline constexpr int kHideAgain = 417;
inline constexpr int kRevealSecret = 423;
inline constexpr int kFilter = 424;
inline constexpr int kReassign = 478;
inline constexpr int kClear = 479;
inline constexpr int kUseProfile = 524;
inline constexpr int kPin = 526;
inline constexpr int kChoose = 527;
inline constexpr int kChange = 545;
inline constexpr int kDone = 546;
inline constexpr int kProfile = 547;
inline constexpr int kMoreInfo = 592;
inline constexpr int kClose = 593;
inline constexpr int kTips = 595;
inline constexpr int kOpenOrClose = 599;
inline constexpr int kTurnAllOn = 600;
inline constexpr int kTurnAllOff = 601;
inline constexpr int kTurnOnOrOff = 602;
inline constexpr int kUseImage = 763;
inline constexpr int kFavorite = 764;
inline constexpr int kDarken = 765;
inline constexpr int kChooseImage = 766;
inline constexpr int kOpenOrChange = 767;
inline constexpr int kUpdateHint = 774;  // on the Play page; the Updates page's button is kUpdate

// Dialogs.
inline constexpr int kOpenBrowserTitle = 231;
inline constexpr int kOpenBrowserBody = 232;
inline constexpr int kNoBrowserOpened = 818;
inline constexpr int kNoBrowserProgram = 819;
inline constexpr int kWebAddress = 820;  // the label of the sheet that shows an address
inline constexpr int kOpen = 233;
inline constexpr int kQuitLauncherTitle = 234;
inline constexpr int kQuitLauncherBody = 235;
inline constexpr int kSave = 543;

// Messages at start-up and on saving the options.
inline constexpr int kProgramNotFound = 308;
inline constexpr int kCouldNotSaveOptions = 317;
inline constexpr int kDirect3DUnavailable = 318;

// The Play page.
inline constexpr int kRecompilationTagline = 16;
inline constexpr int kUpdatedToVersion = 248;
inline constexpr int kSeeWhatsNew = 250;
inline constexpr int kGameExitedWithCode = 315;
inline constexpr int kOpenLogsFolder = 316;
inline constexpr int kLastSession = 398;
inline constexpr int kNotPlayedWithProfile = 399;
inline constexpr int kAchievementsCount = 594;
inline constexpr int kUpdateToVersion = 773;
inline constexpr int kUnlimitedFrameRate = 791;

// The Settings and Mods pages: sub-page titles and descriptions.
inline constexpr int kHighway = 705;
inline constexpr int kHighwayDescription = 710;
inline constexpr int kStage = 706;
inline constexpr int kStageDescription = 711;
inline constexpr int kSound = 703;
inline constexpr int kSoundDescription = 712;
inline constexpr int kTools = 704;
inline constexpr int kToolsDescription = 713;
inline constexpr int kDisplay = 4;
inline constexpr int kDisplayDescription = 401;
inline constexpr int kGraphics = 5;
inline constexpr int kGraphicsDescription = 402;
inline constexpr int kEffects = 693;
inline constexpr int kEffectsDescription = 695;
inline constexpr int kAudio = 605;
inline constexpr int kAudioDescription = 606;
inline constexpr int kGame = 6;
inline constexpr int kGameDescription = 400;
inline constexpr int kOnline = 635;
inline constexpr int kOnlineDescription = 680;
inline constexpr int kUpdates = 7;
inline constexpr int kUpdatesDescription = 715;

// Mods: Highway: the rows, the preview panel, its folder menu and the gallery.
inline constexpr int kModsNote = 714;  // the sidebar's note on the Mods pages
inline constexpr int kBackgroundHeading = 716;
inline constexpr int kShapeHeading = 717;
inline constexpr int kLookHeading = 718;
inline constexpr int kHighwayFolder = 719;
inline constexpr int kHighwayFolderSummary = 720;
inline constexpr int kHighwayFolderDetails = 721;
inline constexpr int kHighwayImage = 722;
inline constexpr int kOpensGallery = 723;
inline constexpr int kFolderHasNoPictures = 724;
inline constexpr int kHighwayImageDetails = 725;
inline constexpr int kOriginal = 726;  // the game's own highway picture
inline constexpr int kRandom = 727;    // a random picture at each song
inline constexpr int kRandomAmong = 728;
inline constexpr int kRandomAmongSummary = 729;
inline constexpr int kRandomAmongDetails = 730;
inline constexpr int kAllPictures = 731;
inline constexpr int kFavoritePictures = 732;
inline constexpr int kDimBrightPictures = 733;
inline constexpr int kDimSummary = 734;
inline constexpr int kDimDetails = 735;
inline constexpr int kAutomaticDarkening = 736;
inline constexpr int kPreview = 737;
inline constexpr int kApproximate = 738;
inline constexpr int kPreviewApproximation = 739;
inline constexpr int kPreviewNeedsGameFiles = 740;
inline constexpr int kChooseImageTitle = 741;  // the gallery's title; the footer hint is kChooseImage
inline constexpr int kAllCount = 742;
inline constexpr int kFavoritesCount = 743;
inline constexpr int kRecent = 744;
inline constexpr int kByName = 745;
inline constexpr int kPositionOf = 746;
inline constexpr int kFavoriteDetail = 747;
inline constexpr int kDifferentPictureEachSong = 748;
inline constexpr int kDifferentFavoriteEachSong = 749;
inline constexpr int kGamesOwnHighway = 750;
inline constexpr int kNoFavoritesYet = 751;
inline constexpr int kMarkFavoritesInAll = 752;
inline constexpr int kNothingUsedYet = 754;
inline constexpr int kChosenPicturesAppearHere = 755;
inline constexpr int kPictureCannotBeRead = 759;
inline constexpr int kNoTgaPreview = 760;
inline constexpr int kPictureTooLarge = 821;  // the size, the side limit, the megapixels
inline constexpr int kDarkened = 761;
inline constexpr int kLikeTheOthers = 762;
inline constexpr int kOpenFolder = 768;
inline constexpr int kChangeFolder = 769;
inline constexpr int kNoFolderChooser = 794;
inline constexpr int kNoFileChooser = 795;
// A folder that could not be opened: the sheet that shows its path.
inline constexpr int kFolderNotOpened = 796;
inline constexpr int kNoFolderOpener = 797;
// The network's errors, as the update check and download report them.
inline constexpr int kNetworkTimeout = 798;
inline constexpr int kNetworkInternal = 799;
inline constexpr int kNetworkInvalidUrl = 800;
inline constexpr int kNetworkUnrecognizedScheme = 801;
inline constexpr int kNetworkNameNotResolved = 802;
inline constexpr int kNetworkCannotConnect = 803;
inline constexpr int kNetworkConnectionError = 804;
inline constexpr int kNetworkInvalidResponse = 805;
inline constexpr int kNetworkRedirectFailed = 806;
inline constexpr int kNetworkSecureFailure = 807;
// A calibration or a button capture that ended because its controller left
// the page: disconnected, or another one shown in its place.
inline constexpr int kCaptureControllerGone = 816;
inline constexpr int kCaptureControllerNotShown = 817;

// The Settings and Mods pages: frame and rows.
inline constexpr int kChangesSaveAutomatically = 14;
inline constexpr int kInstrumentsInControlsTab = 403;
inline constexpr int kResetSubPage = 405;
inline constexpr int kOff = 60;
inline constexpr int kOn = 61;             // the launcher's own switch rows
inline constexpr int kGameOptionOn = 406;  // the game options' switch rows
inline constexpr int kNeedsOption = 409;
inline constexpr int kOnlyWhenOptionNotDefault = 410;
inline constexpr int kLanguageHeading = 700;
inline constexpr int kStartingTheGameHeading = 701;
inline constexpr int kOtherHeading = 702;
inline constexpr int kLauncherLanguage = 75;
inline constexpr int kLauncherLanguageSummary = 76;
inline constexpr int kLauncherLanguageDetails = 77;
inline constexpr int kAutomaticLanguage = 78;
inline constexpr int kGameLanguage = 224;
inline constexpr int kGameLanguageSummary = 225;
inline constexpr int kDebugKeys = 79;
inline constexpr int kDebugKeysSummary = 80;
inline constexpr int kDebugKeysDetails = 81;

// Settings: Display.
inline constexpr int kScreenHeading = 697;
inline constexpr int kSmoothnessHeading = 698;
inline constexpr int kMonitor = 23;  // the row's label, and the name of a monitor without one
inline constexpr int kMonitorSummary = 24;
inline constexpr int kDisplayMode = 25;
inline constexpr int kDisplayModeSummary = 26;
inline constexpr int kFullscreen = 27;
inline constexpr int kBorderless = 28;
inline constexpr int kWindow = 29;
inline constexpr int kResolution = 30;
inline constexpr int kFullscreenUsesMonitors = 31;
inline constexpr int kWindowSize = 32;
inline constexpr int kImageFormat = 33;
inline constexpr int kImageFormatDetails = 34;
inline constexpr int kScreenAlready16x9 = 35;
inline constexpr int kFillsTheScreen = 37;
inline constexpr int kBarsAtTheSides = 38;
inline constexpr int kBarsAboveAndBelow = 39;
inline constexpr int kYourScreen = 40;
inline constexpr int kFrameRate = 51;
inline constexpr int kFrameRateLimit = 52;
inline constexpr int kExperimental = 57;
inline constexpr int kVSync = 68;
inline constexpr int kVSyncSummary = 69;
inline constexpr int kVSyncDetails = 70;
inline constexpr int kMonitorsSize = 407;
inline constexpr int kFullscreenUsesMonitor = 408;
inline constexpr int kExperimentalAbove240 = 792;
inline constexpr int kVSyncHoldsMonitorRate = 793;

// Settings: Graphics.
inline constexpr int kRendererHeading = 411;  // also the renderer row's label
inline constexpr int kRendererNativeNote = 412;
inline constexpr int kRendererXenosNote = 413;
inline constexpr int kRecommended = 47;
inline constexpr int kRendererDrawsNatively = 48;
inline constexpr int kRendererNeedsVulkan = 49;
inline constexpr int kRendererXenosEmulates = 50;
inline constexpr int kGraphicsApi = 46;
inline constexpr int kVulkanTestedLess = 67;
inline constexpr int kGraphicsCard = 626;
inline constexpr int kGraphicsCardSummary = 627;
inline constexpr int kGraphicsCardDetails = 628;
inline constexpr int kAutomaticGraphicsCard = 629;
inline constexpr int kNotConnected = 611;  // a stored device or card that is missing
inline constexpr int kXenosHasNoUpscaling = 707;
inline constexpr int kUpscaling = 83;  // the heading and the row's label
inline constexpr int kUpscalingSummary = 84;
inline constexpr int kUpscalingDetails = 85;
inline constexpr int kUpscalingOff = 87;
inline constexpr int kUpscalingOffNote = 88;
inline constexpr int kFsr1Note = 89;
inline constexpr int kNisNote = 90;
inline constexpr int kQuality = 93;
inline constexpr int kQualityDetails = 94;
inline constexpr int kQualityNative = 96;  // the six quality names follow in the quality table's order
inline constexpr int kDrawnAt = 102;
inline constexpr int kSetByUpscalingQuality = 104;
inline constexpr int kInternalResolution = 41;
inline constexpr int kInternalResolutionSummary = 42;
inline constexpr int kTimesAWholeNumber = 43;
inline constexpr int kAutomatic = 44;
inline constexpr int kOriginalSize = 45;
inline constexpr int kImageHeading = 699;
inline constexpr int kAntialiasing = 53;
inline constexpr int kNoAntialiasing = 56;
inline constexpr int kAntialiasingSummary = 74;
inline constexpr int kSharpness = 115;
inline constexpr int kSharpnessSummary = 116;
inline constexpr int kSharpnessDetails = 117;
inline constexpr int kSharpnessOff = 118;
inline constexpr int kSharpnessLow = 119;
inline constexpr int kSharpnessMedium = 120;
inline constexpr int kSharpnessHigh = 121;
inline constexpr int kAnisotropicFiltering = 58;
inline constexpr int kAnisotropicSummary = 59;

// Settings: Audio.
inline constexpr int kOutputDevice = 607;
inline constexpr int kOutputDeviceSummary = 608;
inline constexpr int kOutputDeviceDetails = 609;
inline constexpr int kSystemDefaultDevice = 610;
inline constexpr int kChannels = 612;
inline constexpr int kChannelsAutomatic = 613;
inline constexpr int kStereo = 614;
inline constexpr int kMono = 615;
inline constexpr int kChannelsAutomaticNote = 616;
inline constexpr int kStereoNote = 617;
inline constexpr int kMonoNote = 618;
inline constexpr int kChannelsDetails = 619;
inline constexpr int kVolume = 620;
inline constexpr int kVolumeSummary = 621;
inline constexpr int kVolumeDetails = 622;
inline constexpr int kMuteInBackground = 623;
inline constexpr int kMuteInBackgroundSummary = 624;
inline constexpr int kMuteInBackgroundDetails = 625;
inline constexpr int kLowLatencyAudio = 71;
inline constexpr int kLowLatencySummary = 72;
inline constexpr int kLowLatencyDetails = 73;

// The Controls page: devices, the mapping pane and its info sheets.
inline constexpr int kDevicesDetected = 471;
inline constexpr int kNoControllerConnected = 509;
inline constexpr int kConnectAnotherDevice = 474;
inline constexpr int kKeyboardPlayOn = 472;
inline constexpr int kKeyboardPlayOff = 473;
inline constexpr int kControllerFallbackName = 209;
inline constexpr int kGuitar = 480;
inline constexpr int kDrumKit = 483;
inline constexpr int kControllerKind = 486;
inline constexpr int kXboxOneGuitars = 681;
inline constexpr int kGameInputMissing = 682;
inline constexpr int kInstallingGameInput = 683;
inline constexpr int kGameInputDidNotInstall = 684;
inline constexpr int kInstallGameInputTitle = 685;
inline constexpr int kInstallGameInputBody = 686;
inline constexpr int kInstallGameInput = 687;
inline constexpr int kMappingOf = 475;
inline constexpr int kChooseFunctionPressButton = 476;
inline constexpr int kChooseFunctionPressKey = 510;
inline constexpr int kAssignEachFret = 481;
inline constexpr int kGuitarInfo = 482;
inline constexpr int kDrumsAndCymbals = 484;
inline constexpr int kDrumKitInfo = 485;
inline constexpr int kPlayWithAController = 487;
inline constexpr int kControllerInfo = 488;
inline constexpr int kKeyboard = 489;
inline constexpr int kYourOwnKeys = 490;
inline constexpr int kKeyboardInfo = 491;
inline constexpr int kAssignmentsOfThisController = 492;
inline constexpr int kWhammyTip = 504;
inline constexpr int kTiltTip = 505;
inline constexpr int kDpadAndSticksStay = 506;
inline constexpr int kEscCancelsAssignment = 507;
inline constexpr int kXClearsKey = 508;

// The Controls page: mapping rows and calibration.
inline constexpr int kAButtonRow = 194;  // the 14 default rows follow: B, X, Y, bumpers, triggers, ...
inline constexpr int kDpadRow = 206;
inline constexpr int kPressAButton = 208;
inline constexpr int kUnassigned = 164;
inline constexpr int kWhammyBar = 493;
inline constexpr int kTilt = 501;
inline constexpr int kAssign = 494;
inline constexpr int kAssignAgain = 495;
inline constexpr int kAutomaticCalibration = 496;
inline constexpr int kAssigned = 497;
inline constexpr int kPushWhammyAndHold = 498;
inline constexpr int kLetWhammyGo = 499;
inline constexpr int kNoMovementFound = 500;
inline constexpr int kTiltNeckUpAndHold = 502;
inline constexpr int kBackToPlayingPosition = 503;

// The Controls page: keyboard and mouse.
inline constexpr int kPlayWithKeyboardAndMouse = 133;
inline constexpr int kPlayerOneController = 134;
inline constexpr int kMouse = 139;
inline constexpr int kCameraWithMouse = 169;
inline constexpr int kMouseSensitivity = 170;
inline constexpr int kOtherControls = 329;
inline constexpr int kControlMoveForward = 140;  // the 24 controls' labels follow in keybind order
inline constexpr int kPressAKey = 165;
inline constexpr int kModifierIsAKeyNow = 166;
inline constexpr int kDebugKeyOnlyPressesControl = 167;
inline constexpr int kAchievementsKeyOnlyPressesControl = 168;
inline constexpr int kDebugKeysPressControls = 82;
inline constexpr int kKeySpace = 171;
inline constexpr int kKeyEnter = 172;
inline constexpr int kKeyBackspace = 173;
inline constexpr int kKeyDelete = 174;
inline constexpr int kKeyInsert = 175;
inline constexpr int kKeyHome = 176;
inline constexpr int kKeyEnd = 177;
inline constexpr int kKeyPageUp = 178;
inline constexpr int kKeyPageDown = 179;
inline constexpr int kKeyCapsLock = 180;
inline constexpr int kKeyNumLock = 181;
inline constexpr int kKeyScrollLock = 182;
inline constexpr int kKeyPrintScreen = 183;
inline constexpr int kKeyPause = 184;
inline constexpr int kKeyNum = 185;
inline constexpr int kKeyShift = 186;
inline constexpr int kKeyCtrl = 187;
inline constexpr int kKeyAlt = 188;
inline constexpr int kLeftModifierKey = 189;
inline constexpr int kRightModifierKey = 190;
inline constexpr int kLeftClick = 191;
inline constexpr int kRightClick = 192;
inline constexpr int kMiddleClick = 193;

// The Updates sub-page and the release notes.
inline constexpr int kUpdatesHeading = 221;  // the update card's and the info sheet's title
inline constexpr int kCheckForUpdates = 222;
inline constexpr int kLatestVersionInstalled = 223;
inline constexpr int kThisVersionDoesNotCheck = 226;
inline constexpr int kCheckWhenLauncherOpens = 227;
inline constexpr int kChecksEveryStart = 228;
inline constexpr int kGetBetaVersions = 229;
inline constexpr int kReleaseNotesOfVersion = 236;
inline constexpr int kCheckToSeeReleaseNotes = 237;
inline constexpr int kWhatsNewInVersion = 238;
inline constexpr int kHistoryChecking = 239;  // the release history while a check runs
inline constexpr int kCheckFailedWithReason = 240;
inline constexpr int kCheckLimitReached = 241;
inline constexpr int kReleasePublished = 242;
inline constexpr int kDownloadingUpdate = 244;
inline constexpr int kVerifyingDownload = 245;
inline constexpr int kInstallingUpdate = 246;
inline constexpr int kUpdateFailed = 247;
inline constexpr int kReleaseHasNoChecksum = 252;
inline constexpr int kDownloadChecksumMismatch = 253;
inline constexpr int kFileInUse = 254;
inline constexpr int kSeeFullHistory = 255;
inline constexpr int kAllUpToDate = 396;
inline constexpr int kCheckingForUpdates = 464;  // the update card's title while a check runs
inline constexpr int kAskingReleaseServer = 465;
inline constexpr int kCouldNotCheck = 466;
inline constexpr int kReleaseNotes = 469;
inline constexpr int kCheckAgain = 470;
inline constexpr int kSeeAll = 753;
inline constexpr int kLauncherVersionAndLastCheck = 770;
inline constexpr int kNewVersionAvailable = 771;
inline constexpr int kUpdate = 772;
inline constexpr int kNever = 22;

// The install page.
inline constexpr int kWelcome = 260;
inline constexpr int kInstallIntroduction = 261;
inline constexpr int kYourIso = 262;
inline constexpr int kIsoCopyOfGame = 263;
inline constexpr int kInstalledNextToLauncher = 264;
inline constexpr int kFilesGoIntoFolder = 265;
inline constexpr int kFreeSpaceNeeded = 266;
inline constexpr int kSpaceOnLauncherDrive = 267;
inline constexpr int kNoGameFilesIncluded = 268;
inline constexpr int kStart = 269;
inline constexpr int kChooseYourIso = 270;
inline constexpr int kSelectIsoOfGame = 271;
inline constexpr int kDragIsoHere = 272;
inline constexpr int kCheckingIso = 273;
inline constexpr int kValidIso = 274;
inline constexpr int kIsoGameAndVersion = 275;
inline constexpr int kInstallBack = 276;  // the install page's step back; the footer's is kBack
inline constexpr int kExtractAndInstall = 277;
inline constexpr int kWrongGame = 278;
inline constexpr int kFileIsNotTheGame = 279;
inline constexpr int kVersionNotSupported = 280;
inline constexpr int kOtherVersionOrRegion = 281;
inline constexpr int kFileCannotBeRead = 282;
inline constexpr int kNotADiscImage = 283;
inline constexpr int kFileLabel = 284;
inline constexpr int kGameDetectedLabel = 285;
inline constexpr int kNoGameOnDisc = 286;
inline constexpr int kNoDefaultXex = 287;
inline constexpr int kChooseAnotherFile = 288;
inline constexpr int kOrDragOntoWindow = 289;
inline constexpr int kNotEnoughSpace = 290;
inline constexpr int kExtractingTheGame = 291;
inline constexpr int kExtractionTakesMinutes = 292;
inline constexpr int kExtractionComplete = 293;
inline constexpr int kFilesNextToLauncher = 294;
inline constexpr int kTimeLeft = 295;
inline constexpr int kCurrentFile = 296;
inline constexpr int kVerifiedIso = 297;
inline constexpr int kCancelInstallation = 298;
inline constexpr int kContinue = 299;
inline constexpr int kExtractionFailed = 300;
inline constexpr int kFileAndError = 301;  // a file and what went wrong with it
inline constexpr int kAllSet = 302;
inline constexpr int kInstalledPlayOrReview = 303;
inline constexpr int kIsoMayBeDeleted = 304;
inline constexpr int kReviewSettings = 305;
inline constexpr int kDiscImageFileType = 306;
inline constexpr int kDecimalSeparator = 307;  // in sizes and hours shown with one decimal
inline constexpr int kBrowseForFile = 514;
inline constexpr int kFinished = 515;

// Shader preparation.
inline constexpr int kPreparingShaders = 310;
inline constexpr int kShadersCompiledOnce = 311;
inline constexpr int kShadersDoneOfTotal = 312;
inline constexpr int kSkip = 313;
inline constexpr int kSkippingIsFine = 314;

// Achievements, on their page and a profile's game page.
inline constexpr int kAchievementsTitle = 210;
inline constexpr int kUnlockedCount = 211;
inline constexpr int kLockedCount = 212;
inline constexpr int kUnlocked = 214;
inline constexpr int kLocked = 215;
inline constexpr int kNoAchievementsYet = 216;
inline constexpr int kPlayOnceForAchievements = 217;
inline constexpr int kReadingAchievements = 822;
inline constexpr int kReadingAchievementsBody = 823;
inline constexpr int kSecretAchievement = 218;
inline constexpr int kKeepPlayingToDiscover = 219;
inline constexpr int kNoAchievementsInList = 220;
inline constexpr int kUnlockedOn = 371;
inline constexpr int kSecret = 414;
inline constexpr int kSecretRevealed = 415;
inline constexpr int kStillLocked = 421;
inline constexpr int kAll = 425;

// Profiles: the profile window, migration of saves and notices.
inline constexpr int kCreateYourProfile = 330;
inline constexpr int kNewProfileTitle = 331;
inline constexpr int kProfileExplanation = 332;
inline constexpr int kProfileName = 333;
inline constexpr int kWhatShouldWeCallYou = 334;
inline constexpr int kChooseAvatar = 335;
inline constexpr int kUploadPhoto = 336;
inline constexpr int kImageCannotBeRead = 337;
inline constexpr int kProfileColour = 338;
inline constexpr int kCreateThisProfile = 339;  // the profile window's button
inline constexpr int kProfileNotSaved = 340;
inline constexpr int kProfileHasSavesOfGame = 341;
inline constexpr int kWhichSavesToKeep = 342;
inline constexpr int kThisInstallationsSaves = 343;
inline constexpr int kTheProfilesSaves = 344;
inline constexpr int kSavesInProfileNow = 345;
inline constexpr int kSavesNotCopied = 346;
inline constexpr int kProfilesFromNewerLauncher = 347;
inline constexpr int kProfileCannotBeRead = 808;  // a damaged profile's reason and folder
inline constexpr int kStoreFileCannotBeRead = 809;
inline constexpr int kInterruptedCopyKept = 810;
inline constexpr int kPlayNotStartedOtherProfile = 811;  // the current profile, the one shown, why
inline constexpr int kPlayTimeNotSaved = 812;
inline constexpr int kEarlierPlayTimeUnreadable = 813;
inline constexpr int kDamagedProfile = 814;  // a damaged profile's card
inline constexpr int kDamagedProfileKept = 815;
inline constexpr int kSavesCopiedIntoProfile = 348;
inline constexpr int kProfileNotDeleted = 376;
inline constexpr int kGameLauncherNotOpened = 387;

// Profiles: the Profiles page and the profile editor.
inline constexpr int kWhosPlaying = 516;
inline constexpr int kChooseProfileToKeepProgress = 517;
inline constexpr int kCurrentProfile = 518;
inline constexpr int kSwitch = 519;
inline constexpr int kInUse = 520;
inline constexpr int kCreateProfile = 521;  // the Profiles page's card and the editor
inline constexpr int kNewPlayer = 522;
inline constexpr int kUseNamedProfile = 523;
inline constexpr int kLevel = 349;
inline constexpr int kSeeMyProfile = 350;
inline constexpr int kProfilesShared = 352;
inline constexpr int kEditProfile = 359;
inline constexpr int kLookInAllLaunchers = 372;
inline constexpr int kDeleteProfile = 373;
inline constexpr int kPressAgainToDelete = 374;
inline constexpr int kOnlyProfileCannotBeDeleted = 375;
inline constexpr int kYourName = 538;    // the editor's preview before a name is written
inline constexpr int kNewProfile = 539;  // the editor's preview before a motto is written
inline constexpr int kMottoOptional = 540;
inline constexpr int kWriteAShortLine = 541;
inline constexpr int kRingColour = 542;
inline constexpr int kWriteNameToContinue = 544;

// Profiles: a profile's page, its games and statistics.
inline constexpr int kSummaryTab = 357;
inline constexpr int kMyGamesTab = 358;
inline constexpr int kBackToMyGames = 362;
inline constexpr int kEdit = 351;
inline constexpr int kSeeAchievements = 20;
inline constexpr int kLastPlayedOn = 363;
inline constexpr int kShowcase = 366;
inline constexpr int kShowcaseHint = 367;
inline constexpr int kRecentAchievements = 368;
inline constexpr int kNoAchievementsUnlocked = 369;
inline constexpr int kGamesAppearWhenOpened = 370;
inline constexpr int kInOneGame = 378;
inline constexpr int kInGames = 379;
inline constexpr int kWeeklyActivity = 382;
inline constexpr int kPlayedThisWeek = 383;
inline constexpr int kWeekdayNames = 384;  // Monday to Sunday, comma-separated
inline constexpr int kPlayThisGame = 385;
inline constexpr int kTimePlayed = 386;
inline constexpr int kThisLauncher = 532;
inline constexpr int kOpenItsLauncher = 533;
inline constexpr int kNotOnThisPc = 534;
inline constexpr int kAchievementsAndGamerscore = 535;
inline constexpr int kShowcaseCount = 536;
inline constexpr int kPercentComplete = 603;
inline constexpr int kStreakOf = 604;

// Profiles: times and days.
inline constexpr int kUsedToday = 353;
inline constexpr int kUsedYesterday = 354;
inline constexpr int kUsedDaysAgo = 355;
inline constexpr int kUsedOn = 356;
inline constexpr int kToday = 364;
inline constexpr int kYesterday = 365;
inline constexpr int kOneDay = 380;
inline constexpr int kDays = 381;

}  // namespace launcher::text
