# How CTest places the tests side by side. Read twice: when the project is configured (the
# tests CMake registers itself) and when CTest lists the cases of each test program (GoogleTest
# cases are only known then).
#
# scripts/test hands CTest three kinds of slot: "cpu", one per core but one, "heavy", one, and
# "wait", a few more. A test takes a cpu slot unless it is named below as one that waits or as a
# heavy one. One that waits spends most of its time on the simulated radio (half a second and
# more a command) or on a peer's timer, and uses little of a core meanwhile, so several run
# beside the ones that compute. A test nobody has measured counts as one that computes. A test
# is only named as one that waits once a run of it under `/usr/bin/time` showed a small share
# of a core over its whole time.
#
# The costs are seconds of a whole run of the sanitizer build: CTest starts the longest first,
# so that a two-minute test does not begin last on a clean clone (which has no times of an
# earlier run). A test missing here simply starts after them.

# Tests that keep a core or two busy for a minute or more and must see their work done in a time
# measured for that: beside another such test, or beside more than two waiting ones, a 2-core
# machine starves them and their waits run out. On four cores or more each takes the one heavy
# slot and a cpu slot (two cores' worth) and two wait slots; on three cores or fewer two cpu
# slots, of the one more than cores that scripts/test gives there, and two wait slots, so that one
# other test that computes runs beside it (a heavy one keeps about one core busy, measured on two
# cores; one whose average is a fifth of a core is no heavy one). They come first in the order of
# costs, so each takes the first cpu slot that comes free once the heavy one is free: they run one
# after the other from the start of a run. (Had they taken both cpu slots of two cores, the tests
# that take one would have filled every slot that came free one at a time, and the heavy ones
# would have waited for the end of the run, where one after the other they became its longest
# part; of three slots, a heavy one that ends frees the two the next one takes.) The costs order
# them among themselves: the first ones start beside the burst of test programs that begins a run,
# and are the ones whose waits leave room for it.
set(varmora_heavy_tests
  [==[Bursts/BurstClient.LosesNothingAndLeavesNoWillAfterItsDisconnect/burst_disconnect_100000  # GetParam() = burst-disconnect 100000 for 49]==]
  HouseRadio.TenGatewaysGetAll18SideBySide
  BurstClients.AClientThatReconnectsInALoopStaysWithinTheHouseAndItsLastCommandsAreCarriedOut
  [==[Bursts/BurstClient.LosesNothingAndLeavesNoWillAfterItsDisconnect/burst_disconnect_websocket_100000  # GetParam() = burst-disconnect-websocket 100000 for 49]==]
  ChurnMemory.AOneAddressChurnOfFreshIdentifiersStaysWithinTheStatedBound
  BurstClients.FortyClientsThatEndCleanlyAreEachReadToTheEndWithoutAWill
  CrowdWeb.APersonsFirstSetPointAfterTheCrowdResetsIsAtItsCubeWithinSecondsOnABusyMachine  # loads every core itself
  StepFlood.APersonsSetPointsReachTheCubeWithinSecondsBesideThousandsOfShortClientsSteps
  StepFlood.AConnectedScriptsSetPointsReachTheirGatewayWithinSecondsBesideThousandsOfShortClientsSteps
  CrowdWeb.TheWebControlAnswersBesideACrowdOfClientsAndTheirResets
  CrowdWeb.APersonsFirstSetPointAfterTheCrowdResetsIsAtItsCubeWithinSeconds
  BurstClients.AWebSocketClientThatStaysConnectedIsServedToTheEndOfWhatItSent
  CrowdClose.TheCloseAfterACrowdOfClientsResetNeitherWaitsForWhatTheyLeftNorFaults
  RoomMates.AClientSteppingTwoRoomMatesInTurnLeavesAnotherRoomsSetPointsAndItsOwnLastValueWithinSeconds
  [==[Mix/MixFlood.IsReadAsItIsWrittenWithinTheHousesMemoryAndAPersonAndAScriptBesideItAreAtTheCubeWithinSeconds/tcp  # GetParam() = tcp]==]
  [==[Mix/MixFlood.IsReadAsItIsWrittenWithinTheHousesMemoryAndAPersonAndAScriptBesideItAreAtTheCubeWithinSeconds/websocket  # GetParam() = websocket]==]
)

set(varmora_waiting_tests
  Order.RandomSequencesEndWhereTheCommandsInOrderEnd  # 157 s, 26 s of a core
  HouseRadio.AClientsSetPointsForEachThermostatEndWhereAnEarlierFloodOfWholeGatewayOnesLeftThem  # 154 s, 46 s of a core
  WholeGateway.CommandsReachEveryThermostatAtHalfASecondACommand  # 113 s, 32 s of a core
  ControlAndWeb.EveryCommandOfAClientSettingManyThermostatsReachesTheCube  # 87 s, 23 s of a core
  WholeGateway.AStreamOfStepsEndsAtTheInOrderValues  # 92 s, 31 s of a core
  WholeGateway.ASetPointReachesEveryThermostatAtASecondAndAHalfACommand  # 86 s, 19 s of a core
  BurstClients.WhatAnEndedClientSentNeverReplacesALaterClientsSetPoints  # 62 s, 14 s of a core
  ScriptMerge.AScriptSettingFiftyThermostatsEveryTenSecondsKeepsOneCommandEachWaitingAndLetsAPersonThrough  # 50 s, 6 s of a core
  ScriptRounds.AScriptSettingFiftyThermostatsEveryTenSecondsReachesEachWithinThirtySecondsAndLeavesItsLastValues  # 91 s, 8 s of a core
  ConnectedRounds.AClientSettingFiftyThermostatsEveryTenSecondsReachesEachWithinThirtySecondsAndLeavesItsLastValues  # 91 s, 9 s of a core
  [==[Polls/Merge.AStepAfterAutomaticAtZeroStartsFromTheReportedSetPoint/Poll1500ms  # GetParam() = 1500ms]==]  # 46 s, 9 s of a core
  [==[Polls/Merge.AStepAfterAutomaticAtZeroStartsFromTheReportedSetPoint/Poll1000ms  # GetParam() = 1000ms]==]  # 45 s, 10 s of a core
  MqttBrokerInterop.PahoInteroperabilitySuitePassesButTheSubscriptionRefusal  # 41 s, 1 s of a core
  HouseRadio.AThermostatThatNeverAnswersIsNamedAndTheOthersAreSet  # 43 s, 7 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/takeover_2000  # GetParam() = takeover 2000 for 49]==]  # 35 s, 11 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/reset_tcp_2000  # GetParam() = reset-tcp 2000 for 49]==]  # 33 s, 13 s of a core
  [==[Radio/WhileAGatewayWorks.TheOtherGatewayIsPolledAndCommandedAndACommandForItGoesBetween/HalfASecond  # GetParam() = 0.5]==]  # 36 s, 6 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_websocket_2000  # GetParam() = paho-watching-websocket 2000 for 49]==]  # 35 s, 12 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_tcp_2000  # GetParam() = paho-watching-tcp 2000 for 49]==]  # 36 s, 13 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/reset_websocket_2000  # GetParam() = reset-websocket 2000 for 49]==]  # 34 s, 13 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/fragments_close_2000  # GetParam() = fragments-close 2000 for 49]==]  # 33 s, 12 s of a core
  [==[Polls/Merge.AnEcoTemperatureStoredBetweenAThermostatsCommandsKeepsItsPlace/Poll1000ms  # GetParam() = 1000ms]==]  # 27 s, 6 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_tcp_200  # GetParam() = paho-watching-tcp 200 for 49]==]  # 29 s, 9 s of a core
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_websocket_200  # GetParam() = paho-watching-websocket 200 for 49]==]  # 28 s, 9 s of a core
  [==[Polls/Merge.AnEcoTemperatureStoredBetweenAThermostatsCommandsKeepsItsPlace/Poll1500ms  # GetParam() = 1500ms]==]  # 27 s, 6 s of a core
  ControlAndWeb.ManyClientsHoldUpAUsersCommandByOneCommandPerThermostatAtMost  # 26 s, 9 s of a core
  [==[Rooms/PersonServedInRooms.APersonsSetPointIsAtTheCubeWithinSecondsAfterAHundredConnectedClientsSteps/rooms_of_1  # GetParam() = rooms of 1, within 10 s]==]  # 25 s, 4 s of a core
  [==[Rooms/PersonServedInRooms.APersonsSetPointIsAtTheCubeWithinSecondsAfterAHundredConnectedClientsSteps/rooms_of_10  # GetParam() = rooms of 10, within 5 s]==]  # 25 s, 4 s of a core
  [==[Radio/WhileAGatewayWorks.TheOtherGatewayIsPolledAndCommandedAndACommandForItGoesBetween/ASecondAndAHalf  # GetParam() = 1.5]==]  # 24 s, 3 s of a core
  [==[Polls/PolledControl.AThermostatsStepOrBoostBuildsOnAWholeGatewayCommandBeforeIt/Poll1000ms  # GetParam() = 1000ms]==]  # 23 s, 4 s of a core
  [==[Polls/PolledControl.AThermostatsStepOrBoostBuildsOnAWholeGatewayCommandBeforeIt/Poll1500ms  # GetParam() = 1500ms]==]  # 21 s, 4 s of a core
  [==[Polls/Merge.WholeGatewayStepsFoldIntoOneCommandPerThermostat/Poll1500ms  # GetParam() = 1500ms]==]  # 19 s, 3 s of a core
  [==[Polls/Merge.WholeGatewayStepsFoldIntoOneCommandPerThermostat/Poll1000ms  # GetParam() = 1000ms]==]  # 19 s, 3 s of a core
  listeners.AChurnFromOneAddressLeavesOtherAddressesTheirPlaces  # 17 s, 3 s of a core
  HouseRadio.TheTraceAtRestGrowsByTensOfLinesASecond  # 22 s, 6 s of a core
  listeners.ANewcomerGetsItsConnackBesideChurnedSessions  # 15 s, 1 s of a core
  Storing.SilenceEndsInATimeOut  # 14 s, 1 s of a core
  Worker.AnAnswerOwedByATimedOutRequestCompletesNoOtherRequest  # 14 s, 1 s of a core
  ProgramToolbar.TheRunButtonsOfEveryPresetKeepTheWindowOnASmallScreen  # 15 s, 6 s of a core
  Worker.ARequestWaitingForItsGatewayHoldsNeitherAnotherGatewaysRequestsNorItsPolls  # 12 s, 1 s of a core
  RestoreRun.ASilentCubeTimesTheStepOutAndRetryStartsTheRowAgain  # 12 s, 2 s of a core
  Worker.ALineQueuedByATimedOutRequestNeverGoesOut  # 13 s, 1 s of a core
  Worker.ASilentCubeRunsTheRequestIntoItsDeadline  # 12 s, 1 s of a core
  Requests.AnUnansweredCommandEndsAtTheDeadline  # 12 s, 2 s of a core
  [==[Rates/CommandStream.EveryGatewayIsStillPolledAndWhatOthersSetShowsSoon/50_a_second  # GetParam() = 50]==]  # 12 s, 5 s of a core
  PairingDialog.AnAddThatTimesOutStillClosesTheDialog  # 12 s, 1 s of a core
  listeners.SubscribedSessionsOfOneAddressLeaveOtherAddressesTheirPlaces  # 11 s, 1 s of a core
  HouseRadio.ARowShowsASetPointOnceTheCubeHasAnsweredItsLineAndNotBefore  # 42 s, 6 s of a core
  listeners.TheUpgradeAgreesToEitherMqttSubprotocol  # 13 s, 3 s of a core
)

# name;seconds pairs
set(varmora_test_costs
  Order.RandomSequencesEndWhereTheCommandsInOrderEnd 141
  ChurnMemory.AOneAddressChurnOfFreshIdentifiersStaysWithinTheStatedBound 120
  [==[Mix/MixFlood.IsReadAsItIsWrittenWithinTheHousesMemoryAndAPersonAndAScriptBesideItAreAtTheCubeWithinSeconds/tcp  # GetParam() = tcp]==] 110
  [==[Mix/MixFlood.IsReadAsItIsWrittenWithinTheHousesMemoryAndAPersonAndAScriptBesideItAreAtTheCubeWithinSeconds/websocket  # GetParam() = websocket]==] 110
  [==[Bursts/BurstClient.LosesNothingAndLeavesNoWillAfterItsDisconnect/burst_disconnect_websocket_100000  # GetParam() = burst-disconnect-websocket 100000 for 49]==] 104
  SourcesOrder.AWindowAndAScriptCommandEachEndWhereTheyComeAfterAnEndedClientsBurst 85
  BurstClients.FortyClientsThatEndCleanlyAreEachReadToTheEndWithoutAWill 60
  StepFlood.AConnectedScriptsSetPointsReachTheirGatewayWithinSecondsBesideThousandsOfShortClientsSteps 42
  WholeGateway.ACommandThatSucceedsTracesNoBusyGatewayAndNoCallStack 55
  HouseRadio.ARowShowsASetPointOnceTheCubeHasAnsweredItsLineAndNotBefore 40
  RequestQueue.MergingLeavesWhatTheCommandsInOrderLeaveWithRooms 20
  HouseRadio.AClientsSetPointsForEachThermostatEndWhereAnEarlierFloodOfWholeGatewayOnesLeftThem 107
  WholeGateway.CommandsReachEveryThermostatAtHalfASecondACommand 104
  [==[Bursts/BurstClient.LosesNothingAndLeavesNoWillAfterItsDisconnect/burst_disconnect_100000  # GetParam() = burst-disconnect 100000 for 49]==] 97
  ControlAndWeb.EveryCommandOfAClientSettingManyThermostatsReachesTheCube 83
  WholeGateway.AStreamOfStepsEndsAtTheInOrderValues 81
  PersonServed.APersonsCommandIsAtTheCubeWithinThirtySecondsBesideThreeThousandShortClientsSteps 87
  ScriptMerge.AScriptSettingFiftyThermostatsEveryTenSecondsKeepsOneCommandEachWaitingAndLetsAPersonThrough 50
  ScriptRounds.AScriptSettingFiftyThermostatsEveryTenSecondsReachesEachWithinThirtySecondsAndLeavesItsLastValues 91
  ConnectedRounds.AClientSettingFiftyThermostatsEveryTenSecondsReachesEachWithinThirtySecondsAndLeavesItsLastValues 91
  RoomMates.AClientSteppingTwoRoomMatesInTurnLeavesAnotherRoomsSetPointsAndItsOwnLastValueWithinSeconds 90
  WholeGateway.ASetPointReachesEveryThermostatAtASecondAndAHalfACommand 78
  CrowdWeb.TheWebControlAnswersBesideACrowdOfClientsAndTheirResets 73
  BurstClients.AnEndedClientsBurstIsQueuedAtOnceMergedWithinTheHouse 59
  BurstClients.WhatAnEndedClientSentNeverReplacesALaterClientsSetPoints 56
  BurstClients.AClientThatReconnectsInALoopStaysWithinTheHouseAndItsLastCommandsAreCarriedOut 76
  BurstClients.AWebSocketClientThatStaysConnectedIsServedToTheEndOfWhatItSent 52
  [==[Polls/Merge.AStepAfterAutomaticAtZeroStartsFromTheReportedSetPoint/Poll1500ms  # GetParam() = 1500ms]==] 43
  [==[Polls/Merge.AStepAfterAutomaticAtZeroStartsFromTheReportedSetPoint/Poll1000ms  # GetParam() = 1000ms]==] 43
  MqttBrokerInterop.PahoInteroperabilitySuitePassesButTheSubscriptionRefusal 40
  HouseRadio.AThermostatThatNeverAnswersIsNamedAndTheOthersAreSet 38
  HouseRadio.TenGatewaysGetAll18SideBySide 36
  ProgramAccess.AScreenReaderAtTheLargestHouseReadsEveryCellAndIsNotFlooded 32
  BurstClients.AnEndedClientsCommandsForRoomMatesNeverUndoAPersonsLaterCommand 31
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/takeover_2000  # GetParam() = takeover 2000 for 49]==] 28
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/reset_tcp_2000  # GetParam() = reset-tcp 2000 for 49]==] 28
  [==[Radio/WhileAGatewayWorks.TheOtherGatewayIsPolledAndCommandedAndACommandForItGoesBetween/HalfASecond  # GetParam() = 0.5]==] 28
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_websocket_2000  # GetParam() = paho-watching-websocket 2000 for 49]==] 28
  BurstClients.AWebSocketFloodWritesLittleToTheTrace 28
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_tcp_2000  # GetParam() = paho-watching-tcp 2000 for 49]==] 28
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/reset_websocket_2000  # GetParam() = reset-websocket 2000 for 49]==] 28
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/fragments_close_2000  # GetParam() = fragments-close 2000 for 49]==] 28
  GraphsLive.LargeTextKeepsTheRowsToTheWindowsWidth 27
  [==[Polls/Merge.AnEcoTemperatureStoredBetweenAThermostatsCommandsKeepsItsPlace/Poll1000ms  # GetParam() = 1000ms]==] 27
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_tcp_200  # GetParam() = paho-watching-tcp 200 for 49]==] 27
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_watching_websocket_200  # GetParam() = paho-watching-websocket 200 for 49]==] 27
  [==[Polls/Merge.AnEcoTemperatureStoredBetweenAThermostatsCommandsKeepsItsPlace/Poll1500ms  # GetParam() = 1500ms]==] 26
  ProgramWindow.ALargeHouseFitsASmallScreenWithEveryControlReachable 24
  ControlAndWeb.ManyClientsHoldUpAUsersCommandByOneCommandPerThermostatAtMost 24
  [==[Radio/WhileAGatewayWorks.TheOtherGatewayIsPolledAndCommandedAndACommandForItGoesBetween/ASecondAndAHalf  # GetParam() = 1.5]==] 23
  [==[Resets/ResetClient.CarriesOutWhatItSentBeforeTheResetAndThenItsWill/burst_reset_60000  # GetParam() = burst-reset 60000 for 49]==] 23
  [==[Resets/ResetClient.CarriesOutWhatItSentBeforeTheResetAndThenItsWill/burst_reset_websocket_60000  # GetParam() = burst-reset-websocket 60000 for 49]==] 23
  ProgramWindow.EveryPageKeepsTheRoomsInAddressOrderWhicheverGatewayAnswersFirst 22
  ControlAndWeb.WhatFloodingClientsLeftAtTheirEndLeavesThePollingAndTheWebControlTheirTurns 22
  [==[Polls/PolledControl.AThermostatsStepOrBoostBuildsOnAWholeGatewayCommandBeforeIt/Poll1000ms  # GetParam() = 1000ms]==] 21
  [==[Polls/PolledControl.AThermostatsStepOrBoostBuildsOnAWholeGatewayCommandBeforeIt/Poll1500ms  # GetParam() = 1500ms]==] 20
  RequestQueue.MergingLeavesWhatTheCommandsInOrderLeave 20
  ControlAndWeb.AFloodOfControlMessagesWaitsInTheSocketNotInTheProgram 20
  [==[Polls/Merge.WholeGatewayStepsFoldIntoOneCommandPerThermostat/Poll1500ms  # GetParam() = 1500ms]==] 16
  [==[Polls/Merge.WholeGatewayStepsFoldIntoOneCommandPerThermostat/Poll1000ms  # GetParam() = 1000ms]==] 16
  ProgramWindow.ALargeHouseFitsASmallScreenWithLargeText 16
  listeners.AChurnFromOneAddressLeavesOtherAddressesTheirPlaces 15
  HouseRadio.TheTraceAtRestGrowsByTensOfLinesASecond 14
  ProgramAccess.EveryControlOnEveryPageHasAName 14
  listeners.ANewcomerGetsItsConnackBesideChurnedSessions 14
  Storing.SilenceEndsInATimeOut 13
  Worker.AnAnswerOwedByATimedOutRequestCompletesNoOtherRequest 13
  ProgramToolbar.TheRunButtonsOfEveryPresetKeepTheWindowOnASmallScreen 12
  Worker.ARequestWaitingForItsGatewayHoldsNeitherAnotherGatewaysRequestsNorItsPolls 12
  RestoreRun.ASilentCubeTimesTheStepOutAndRetryStartsTheRowAgain 12
  Worker.ALineQueuedByATimedOutRequestNeverGoesOut 12
  Worker.ASilentCubeRunsTheRequestIntoItsDeadline 12
  [==[Rates/CommandStream.EveryGatewayIsStillPolledAndWhatOthersSetShowsSoon/400_a_second  # GetParam() = 400]==] 12
  Requests.AnUnansweredCommandEndsAtTheDeadline 11
  [==[Rates/CommandStream.EveryGatewayIsStillPolledAndWhatOthersSetShowsSoon/50_a_second  # GetParam() = 50]==] 11
  PairingDialog.AnAddThatTimesOutStillClosesTheDialog 11
  PythonWorker.EndlessTopLevelCodeTimesOut 11
  listeners.SubscribedSessionsOfOneAddressLeaveOtherAddressesTheirPlaces 11
  Worker.AStreamOfHandedOverCommandsHoldsNoOtherCallBack 11
  listeners.TheUpgradeAgreesToEitherMqttSubprotocol 10
  Flood.RunsOfDeviceListsReachTheGuiOncePerBatchAndAReconnectIsHonoured 10
  ProgramToolbar.AThermostatsSettingsKeepTheWindowOnASmallScreen 10
  ProgramClose.UnderAWindowManagerWithATooltipShownLogsNothingWhateverThePage 10
  WholeGateway.AHouseOfTenGatewaysGetsAll18 10
  ProgramAccess.ReviewsAfterTheDialogsLogNothing 9
  listeners.AtTheirBoundOnlySessionsThatServeNobodyMakeRoom 9
  mail_page_keyring.empty_credentials_are_never_stored_and_ask_for_nothing 9
  listeners.UpgradesFromOtherOriginsAreRefused 8
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_websocket_2000  # GetParam() = paho-websocket 2000 for 12]==] 8
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/frames_publish_2000  # GetParam() = frames-publish 2000 for 12]==] 8
  ProgramAbout.ShowsTheOutcomeOfTheVersionCheck 8
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/frames_ping_2000  # GetParam() = frames-ping 2000 for 12]==] 8
  Control.AStepRightAfterAutomaticWithASetPointStartsFromIt 8
  ClockAnswer.SetPointsAfterTheClockLineAreCountedAgainstTheirOwnLines 8
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_tcp_200  # GetParam() = paho-tcp 200 for 12]==] 8
  Steps/MergeBurst.AlternatingWholeGatewayStepsEndWhereTheOrderEnds/5000 8
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/paho_websocket_200  # GetParam() = paho-websocket 200 for 12]==] 8
  [==[Ways/ClientWay.EndsEveryThermostatAtItsLastSetPoint/stream_end_400  # GetParam() = stream-end 400 for 12]==] 8
  ProgramLayout.AWindowLeftMaximisedOpensMaximised 8
  Categorization.RunsOfEveryPredicateAgreeWithThePredicate 7
  Steps/MergeBurst.AlternatingWholeGatewayStepsEndWhereTheOrderEnds/1000 7
  listeners.AReadingWebSocketSubscriberOutlastsAChurnOfSessions 7
  reading_logger.a_reading_the_database_refused_goes_with_the_next_one 7
  Utf8Python.AcceptsExactlyTheSequencesPythonAccepts 7
  Discovery.FoundCubesOnTheSegmentAreConnectedOthersIgnored 7
  BurstClients.WhatAnEndedClientSentNeverUndoesAPersonsLaterWebCommands 6
  ControlAndWeb.ABurstOfCommandsHoldsUpOtherCommandsByAFewAtMost 6
  vmr_database_page_mariadb_tests 6
  PresetsTyped.ANumberCellEditsAgainAfterTheFocusLeftIt 6
  ProgramNames.CubeNamesReadBackLiterallyThroughTheAccessibilityBus 6
  typed_cells.ATemperatureCellEditsAgainAfterTheFocusLeftIt 6
  WebSocketBridge.TheConnectionEndsAfterThePeersClose 6
  GraphsLive.AFocusMoveDrawsThePicturesOfThePageInFrontOnly 6
  mqtt_limit.NewcomersPastTheLimitAreRefusedInWordsAndTracedOncePerBurst 6
  IoTrace.ABusyRouterSendsTheLineToTheFile 6
  BusyRouter.AnOptionalTraceLineThatCannotBePostedStopsNothing 6
  ProgramLogTrace.WarningsOfGtkAndOfLibrariesAreTraceLinesAndOpenNoWindow 6
  WebControlLive.OnlyAnAllowedOriginsPageReadsAQuery 5
  HttpClientBodies.EachBodyGoesOutWithItsLengthOrInChunks 5
  vmr_database_page_postgresql_tests 5
  ProgramSchedule.ASendOfAParameterIntoTheRoomThenCtrlWReturnsToTheOverview 5
  ProgramMail.TheTestMailAndTheLowBatteryReportArrive 5
  LiveView.FiveGatewaysOfFiftyDevices 5
  ProgramPresets.RunButtonSendsTheShortcutAndKeepsItsNameThroughTheAccessibilityBus 5
  page_mails.a_test_mail_ends_in_one_box 5
  Worker.ThePollRunsAtItsPeriodWhileRequestsAreInProgress 5
  Worker.ShutdownIsBoundedWhileTheWorkerIsHeldInALongStep 5
  GraphsLive.ManyGatewaysRoomsAndThermostatsFitASmallScreen 5
  Utf8Icu.CategoriesDifferOnlyForUnassignedCodePoints 5
  Requests.EachKindSendsItsLinesAndAwaitsTheirAnswers 5
  ProgramBoxes.BoxesAreNamedByTitleAndTextAndARefusedTraceStaysOff 4
  ProgramLogTrace.WithoutTheOptOutTheTraceWindowLeavesTheMainWindowWorking 4
  Requests.TopologyChangesAwaitTheirCommandsThenTheirNames 4
  VersionCheckPeer.NoRequestFollowsTheOutcome 4
  BurstClients.ClientsWhoseIdentifiersShareTheirFirstCharactersAreKeptApart 4
  secrets.a_locked_keyring_prompts_while_the_loop_runs 4
  TracePageEnd.InViewAsLinesComeShownFromTheStartOrAfterBeingBehind 4
  SourceLocation.SilentEditorEndsTheWaitAfterTheTimeLimit 4
  WebControlLive.JsonpReadsFromOtherSitesFollowTheCommandRule 4
  Program.RunsUntilItsWindowIsClosed 4
  PythonWorker.ASwallowedAbortIsStoppedByForce 4
  restore_option.imports_at_start_and_reports_in_the_trace 4
  ProgramLayout.AFirstStartOpensLargeEnoughForTheTreeInsideTheScreen 4
  ProgramPairing.ANewDeviceIsPairedFromTheToolbar 4
  Utf8MapsOracle.EveryOperatorInEveryOperandForm 4
  GraphsLive.TheMonitorMapsTheRowsInItsViewAndTheirCurvesMoveWhenScrolledIn 4
  RecentManagerKeys.UnchangedValueIsNotWrittenAgain 4
  Worker.AnswersCountDownOncePerAnswer 4
  ProgramStyle.StyleSheetRenamesTheTraceTab 4
  Callbacks.AThermostatWithoutAWallThermostatIsScannedAndReturned 3
  GraphsLive.PagesAndOverviewRowsFollowTheRooms 3
  WebControlLive.StatusQueriesReadTheGatewayState 3
  WebControlLive.CommandsAreQueuedOnlyWhenValid 3
  Storing.AnEmptyDayIsRefusedBeforeAnythingIsSent 3
  HttpPeers.RawRequestsThroughNetcat 3
  Requests.AnotherCubesAnswerNeverCompletesTheRequest 3
  Storing.IntoTheWholeRoomAProgramSavedIntoAFileGoesToEach 3
  Persistence.EveryTenthAndLengthSurvivesStoreAndRestore 3
  Storing.UnchangedPartsCompleteAtOnceThroughTheRoomsView 3
  Storing.AProgramSavedIntoAFileIsSentAndAskedForUntilItIs 3
  ProgramGraphs.MonitorAndGraphsShowTheRoomsThroughTheAccessibilityBus 3
  Storing.UnchangedPartsIntoTwoThermostatsCompleteAtOnce 3
  Storing.IntoTheWholeRoomOnePartAfterTheOther 3
  Storing.AnErrorMidChainGivesOneBox 3
  Storing.IntoTheWholeRoomAnUneditedProgramStays 3
  Discovery.AnEmptyAdapterTextScansEveryInterfaceAddress 3
  LiveView.GatewayRowsFollowDropsAndReturns 3
  LiveView.ArrowKeysGoAlongTheRunButtonsOnTheirLines 3
  Storing.AnUnchangedScheduleCompletesAtOnce 3
  WebSocketBridge.NpmMqttClientOverWebSocket 3
  PresetsWithNumbers.EveryNumberCellReadsAndEditsAsItIsShown 3
  generic_set.agrees_with_std_set 3
  pages.ScheduleFileDialogsAreTheProgramsOwnAndNeverBlock 3
  LiveView.EnterInThePairingFormAcceptsIt 3
  WebControlLive.AnAnsweredRequestTracesNoErrorAndARefusedHeadDoes 3
  LiveView.UsersDisplayChoiceReachesTheWallThermostat 3
  DepositWalks.LongChainsDoNotNeedTheCallStack 3
  PairingDialog.ClosingWhileAcceptingSendsNothingMore 3
  MqttBrokerServed.NpmMqttClientRoundTrip 3
  Presets.EditsRunsAndStoresShortcuts 3
  WebSocketPeers.NpmWsClient 3
  database_page_keyring.a_dismissed_prompt_when_logging_starts_is_a_plain_message 3
  listeners.AnUpgradeWithAMalformedRequestLineIsRefused 3
  mail_page_keyring.a_dismissed_prompt_on_save_is_a_plain_message 3
  LiveView.RebootSendsItsDatagramFromTheSelectedGateway 3
  LiveView.ArrowKeysGoOnFromTheCommandsToTheSettings 3
  Worker.QueriesAnswerFromTheCubesModel 3
  GraphsLive.OpensOnTheFirstRoomWhicheverGatewayAnsweredFirst 3
  database_page_keyring.a_dismissed_prompt_at_start_leaves_logging_off 3
  TracePageEnd.DraggedToTheEndItFollowsAgainAsTheTopIsTrimmed 3
  WebControlLive.JsonpRepliesCallTheCallbackWithTheValue 3
  Callbacks.StatusOrConfigurationBeforeTheHelloReconnects 3
  GraphsLive.GraphPaperAndPeriodReachEveryPageOnce 3
  WholeGateway.ARepeatedFailureIsTracedOncePerBurstWithACount 3
  LiveView.FailureAnswersForSeveralThermostatsComeAsOneBox 3
  RoomsView.AgeingPingPicturesDrawNothingElse 3
  RoomsView.AfterAReadersReviewAPollCostsAndTellsOnlyTheRowsInSight 2
  Reboot.OnlyTheKnownGatewayIsRebooted 2
  listeners.ALingeringCloseEndsWhenThePeerFallsSilent 2
  Requests.RefusedCommandsEndTheWeekProgramWithoutTheLaterDays 2
  GraphsUpdate.PagesAreMadeWhereTheLoopIsNeverIdle 2
  WebControlLive.ReportAndChangeTheGatewayConnection 2
  PresetsAtStart.StoredShortcutsComeBack 2
  WebReboot.OnlyTheKnownGatewayIsRebooted 2
  ProgramAccess.ARowOutOfSightSaysItsNewReadingThroughTheAccessibilityBus 2
  AddGateway.SetThermostatQueuesOneRequestPerSelectedThermostat 2
  GraphsUpdate.ReadingsBeforeThePageIsMadeReachItsCurves 2
  generic_discrete_set.agrees_with_a_set_of_values 2
  ProgramLogTrace.TheTraceWindowIsReadableUnderADarkTheme 2
  Worker.RequestPathsLeaveTheirTraceLines 2
  Worker.TwoCubesAreWalkedInTheOrderOfTheirAddressTexts 2
  ViewWithWorker.GatewayRowFollowsTheConnection 2
  FloatEdit.DecimalAgreesWithTheStandardLibrary 2
  AddGateway.TheAddButtonConnectsTheCubesOfTheEnteredAddresses 2
  TraceWindow.AWorkersTextsWaitForTheUsersAnswer 2
  [==[Paho/paho_scenarios.ClientsSeeWhatTheStandardPromises/quiet  # GetParam() = (0x55b10fe8c7a0 pointing to "quiet", { "connack 20020000", "closed" })]==] 2
  Worker.ADisconnectionFailsTheRequestAndTheGreetingAnswersNothing 2
  ViewWithWorker.PostedConfigurationBuildsTheTree 2
  CopyFrom.CancelAndAWallThermostatCopyNothing 2
  RestoreRun.ARefusedCommandPausesTheRunUntilStart 2
  GraphsUpdate.PagesFollowDevicesThatComeGoAndMoveAndKeepTheOthersCurves 2
  Worker.RejectedCommandsAreReportedOnceForARequestWithoutHandler 2
  CopyFrom.OffersTheOtherThermostatsAndCopiesARadiatorThermostatsWeek 2
  FaultyDialog.DeleteOverTwoCubesGroupsTheRequestsByCube 2
  MqttPacketsOracle.CodingAgreesWithNpmMqttPacket 2
  Commands.CommandsOfARowThatHasGoneDoNothing 2
  ViewWithWorker.AnAnswerBeforeItsCountIsNoLateAnswerToThePairingDialog 2
  Worker.ACubeThatDropsAndReturnsKeepsItsClientAndState 2
  ProgramAccess.TheOverviewsCellsReadBackTheCubesValues 2
  BusyRouter.AConfigurationUpdateWaitsForRoomAsTheCubesOtherMessagesDo 2
  RestoreRun.RestoreButtonOpensThePagesAndStartRestoresEveryRowInOrder 2
  listeners.BrowserPagesOfOtherOriginsCannotOpenTheWebSocket 2
  JuliaServices.SetModeChangesTheThermostat 2
  ViewWithWorker.AnswersThatSayWhatTheRowsShowChangeNoRow 2
  GraphsLive.FixedScaleFromTheSettingsPage 2
  Run.ARefusedCommandStopsTheRunUntilStart 2
  Worker.ReconnectBothWaysKeepsTheSameClient 2
  Callbacks.AFaultyDeviceReachesTheGuiAndTheDecodedTrace 2
  Worker.StepsAnsweredBeforeTheyAreCountedGoOnToTheLastStep 2
  typed_pages.CtrlSSavesIntoAFile 2
  Run.CancelWhileAStepRunsClosesTheTabAndTheStepGoesOn 2
  PythonModule.SetModeChangesTheThermostat 2
  Callbacks.TheDevicesOfOneAnswerReachTheGuiInTheirOrderAndAreThenPublished 2
)

# Gives every test in the list named by LIST_VAR its slot and, when known, its cost.
function(varmora_schedule_tests list_var)
  set(cost_names "")
  set(cost_values "")
  set(pairs ${varmora_test_costs})
  list(LENGTH pairs length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR value_index "${index} + 1")
      list(GET pairs ${index} name)
      list(GET pairs ${value_index} value)
      list(APPEND cost_names "${name}")
      list(APPEND cost_values "${value}")
    endforeach()
  endif()
  foreach(test IN LISTS ${list_var})
    # list(FIND), not if(IN_LIST): CTest reads this with the old policies.
    list(FIND varmora_waiting_tests "${test}" waiting)
    list(FIND varmora_heavy_tests "${test}" heavy)
    if(waiting GREATER -1)
      set(slot "wait:1")
    elseif(heavy GREATER -1)
      # On three cores or fewer, where scripts/test gives one cpu slot more than cores, a heavy
      # one takes two of them: one other that computes runs beside it on two cores.
      if(DEFINED ENV{VARMORA_TEST_CORES} AND "$ENV{VARMORA_TEST_CORES}" LESS 4)
        set(slot "cpu:2,wait:2")
      else()
        set(slot "cpu:1,heavy:1,wait:2")
      endif()
    else()
      set(slot "cpu:1")
    endif()
    list(FIND cost_names "${test}" found)
    set(cost "")
    if(found GREATER -1)
      list(GET cost_values ${found} cost)
    endif()
    if(heavy GREATER -1)
      if(cost STREQUAL "")
        set(cost 0)
      endif()
      math(EXPR cost "${cost} + 100000")
    endif()
    if(NOT cost STREQUAL "")
      set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "${slot}" COST ${cost})
    else()
      set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "${slot}")
    endif()
  endforeach()
endfunction()
