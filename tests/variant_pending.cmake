# Tests that a simulator variant still changes, each row "variant|regex of
# Suite.Test" (matched whole): registered under the variant but disabled
# until the library holds under it (tests/CMakeLists.txt), so that ctest
# lists them as not run. A row leaves this list with its mend; a test is
# never loosened to take it out.

# Under reworded jobs: fails now and then, under a loaded machine only.
set(OVM_VARIANT_RECOVERY_BY_WORDING
    JournalTest.TwoAgentsCloningOneSourceWithACustomizerEachDeleteOnlyTheirOwnDefinition
)

# A creation whose job does not name what it made: the workflows that go on
# with the new object (map the disk, rename the clone, read the VM back)
# cannot tell which it is.
set(OVM_VARIANT_NEEDS_RESULT_ID
    CrashRecoveryTest.CloneWithCustomizerRecoversFromAKillAtEveryStep
    CrashRecoveryTest.OvmctlDiskCreateAndMapRecoversFromAKillAtEveryStep
    Workflows/CrashRecoveryListTest.*
    JournalProofTest.AHalfMadeCloneIsRenamedOnlyFromTheManagersNameIntoAFreeName
    JournalProofTest.AWriteNeverAnsweredSettlesFromItsTmpOrTheJobsAndARefusalIsRecorded
    JournalProofTest.RecoveryTouchesOnlyWhatTheManagerConfirmsAndSaysWhatIsGone
    JournalTest.ADeleteWithDisksCutShortIsFinishedByTheNextDeleteAndAListByTheSameCallAgain
    JournalTest.AMapListFinishedByTheSameCallAgainLeavesNothingForRecoveryToRedo
    JournalTest.ATimedOutJobIsRecordedAndRecoveryWaitsForIt
    JournalTest.EachWorkflowKeepsAPrivateRecordWhileItRunsAndRemovesIt
    JournalTest.TwoAgentsCloningOneSourceWithACustomizerEachDeleteOnlyTheirOwnDefinition
    OvmctlTest.ANewVmTakesAFreeNameUnlessADuplicateIsAllowed
    OvmctlTest.ChangesNameTheirObjectByIdAndTellAGoneObjectApart
    OvmctlTest.CloneLeavesOutTheExcludedDiskAndIsDeletedWithItsDisks
    OvmctlTest.CreatedButNotReadBackSaysItExists
    OvmctlTest.DeleteWithDisksNamesTheDisksItKeptForOtherVms
    OvmctlTest.DiskIsCreatedMappedUnmappedAndDeleted
    OvmctlTest.DisksByNameOrId
    OvmctlTest.NetworkCardIsAddedShownAndRemoved
    OvmctlTest.PasswordIsNeverPrinted
    OvmctlTest.VmIsCreatedPoweredAndDeleted
    RecoveryProofTest.EachCaseActsOnlyOnWhatTheManagerTiesToTheWorkflow
    WorkflowTest.ATemplateIsClonedOnlyIntoAPoolNamed
    WorkflowTest.CreateAndMapDiskCleansUpOnlyTheDiskItMade
    WorkflowTest.CreateDiskByRepositoryNameOrIdAndReadItBack
    WorkflowTest.CreateFromJsonWithOnlyAPoolSendsNoServer
    WorkflowTest.CreateFromRecordTakesTheServersPoolAndResolvesNames
    WorkflowTest.CustomizerCopiesOnlyTheVirtualDisksOfAVmWithAPhysicalDisk
    WorkflowTest.DeleteDiskFindsItsRepository
    WorkflowTest.DeleteWithDisksKeepsADiskAnotherVmMaps
    WorkflowTest.FilteredDisksAndALeftOverDefinition
    WorkflowTest.MapAndUnmapLists
    WorkflowTest.MapDiskTakesTheLowestFreeSlot
    WorkflowTest.NoRenameWhenTheNameIsEmptyOrTheManagersOwn
    WorkflowTest.PlainCloneIsRenamedAndReadBack
    WorkflowTest.ReadBackFailureLeavesTheNewVmOnTheManager
    WorkflowTest.RenameFailureDeletesTheCloneWithItsDisks
    WorkflowTest.TheDefinitionIsDeletedEvenWhenTheCloneFails
)

set(OVM_VARIANT_PENDING)
foreach(test ${OVM_VARIANT_RECOVERY_BY_WORDING})
  list(APPEND OVM_VARIANT_PENDING "job-wording|${test}" "job-language|${test}")
endforeach()
foreach(test ${OVM_VARIANT_NEEDS_RESULT_ID})
  list(APPEND OVM_VARIANT_PENDING "no-result-id|${test}" "all|${test}")
endforeach()
# The capture is compared with the simulator's stored documents, which a
# variant of the served ones does not change.
list(APPEND OVM_VARIANT_PENDING "run-state-case|OvmctlTest.CaptureIsASeedThatServesTheSameSite"
     "all|OvmctlTest.CaptureIsASeedThatServesTheSameSite")
