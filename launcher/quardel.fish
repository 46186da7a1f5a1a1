# fish completion for quardel: its subcommands, the options of each, the
# format names, and file names where files go. Installed as
# share/fish/vendor_completions.d/quardel.fish.

set -l subcommands encrypt decode check recode repair

complete -c quardel -f
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -a encrypt -d 'encrypt each file in place'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -a decode -d 'decode each file in place'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -a check -d 'say whether the code is right and each file whole'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -a recode -d 'change the code of each encrypted file'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -a repair -d 'rebuild damaged modern files from their recovery data'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l new-copy -d 'make a new personal copy'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l version -d "show the version and the personal copy's state"
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l lock -d 'lock your copy under a new passphrase'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l unlock -d 'put the key block back in the file'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l change-passphrase -d 'give your locked copy a new passphrase'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l unlock-for -x -a '15m 1h 8h' -d 'keep the unsealed key block in your keyring'
complete -c quardel -n "not __fish_seen_subcommand_from $subcommands" -l forget -d 'drop the key block from your keyring'
complete -c quardel -l passphrase-fd -x -d 'read the passphrase from file descriptor N'
complete -c quardel -s h -l help -d 'show the help'
complete -c quardel -n "not __fish_seen_subcommand_from decode check" -l format -x -a 'modern compatible' -d 'the format new files are written in'

complete -c quardel -n "__fish_seen_subcommand_from $subcommands" -F
complete -c quardel -n "__fish_seen_subcommand_from encrypt decode check recode" -l code-fd -x -d 'read the code from file descriptor N'
complete -c quardel -n "__fish_seen_subcommand_from $subcommands" -s q -l quiet -d 'report only failures'
complete -c quardel -n "__fish_seen_subcommand_from $subcommands" -s r -l recursive -d 'work on every regular file in each directory named'
complete -c quardel -n "__fish_seen_subcommand_from encrypt" -s f -l force -d 'encrypt a file that is already encrypted again'
complete -c quardel -n "__fish_seen_subcommand_from encrypt decode" -l stdout -d 'write the result to standard output'
complete -c quardel -n "__fish_seen_subcommand_from encrypt recode" -l recovery -x -d 'the share of recovery data of a modern file, in percent'
complete -c quardel -n "__fish_seen_subcommand_from check" -l scrub -d "read each file's recovery data only, without the code"
complete -c quardel -n "__fish_seen_subcommand_from encrypt recode" -l kdf -x -a 'moderate sensitive' -d 'the cost of the key derivation of a modern file'
complete -c quardel -n "__fish_seen_subcommand_from decode check recode" -l allow-compatible -d 'read compatible files this once though modern is chosen'
complete -c quardel -n "__fish_seen_subcommand_from check" -l records -d "list the journal's kept records"
complete -c quardel -n "__fish_seen_subcommand_from check" -l drop-record -x -d 'remove a kept record'
complete -c quardel -n "__fish_seen_subcommand_from encrypt decode" -s o -l output -r -d 'write the stream to a file'
