# powershell completion for @NAME@
#
# Load it into the current session with
#     @NAME@ completion powershell | Out-String | Invoke-Expression
# or add that line to your profile ($PROFILE).

Register-ArgumentCompleter -Native -CommandName @QNAME@ -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one under the cursor, quoting removed where PowerShell knows the value.
    $elements = $CommandAst.CommandElements
    $program = $elements[0].Extent.Text
    $before = @()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        if ($elements[$i].Extent.EndOffset -ge $CursorPosition) { break }
        if ($elements[$i] -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $before += $elements[$i].Value
        } else {
            $before += $elements[$i].Extent.Text
        }
    }
    $current = $WordToComplete
    # Before 7.3 an empty argument does not reach a native program unless written as "".
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }

    $out = @(& $program @REQUEST@ @before $current 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        if ($out.Count -gt 1) { $out = $out[0..($out.Count - 2)] } else { $out = @() }
    }
    if ($directive -band 1) { return }
    $names = @($out | Where-Object { $_ -ne '' } | ForEach-Object { ($_ -split "`t", 2)[0] })

    if ($directive -band 24) {
        # Files with the named extensions (folders too, to walk into), or folders only.
        $base = '.'
        if (($directive -band 16) -and $names.Count -gt 0) { $base = $names[0] }
        Get-ChildItem -Path (Join-Path $base "$WordToComplete*") -ErrorAction SilentlyContinue |
            Where-Object {
                $_.PSIsContainer -or (-not ($directive -band 16) -and $names -contains $_.Extension.TrimStart('.'))
            } |
            ForEach-Object {
                $path = Resolve-Path -LiteralPath $_.FullName -Relative
                [System.Management.Automation.CompletionResult]::new($path, $_.Name, 'ProviderItem', $path)
            }
        return
    }

    $results = @(foreach ($entry in $out) {
        if ($entry -eq '') { continue }
        $name, $desc = $entry -split "`t", 2
        if (-not $name.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) { continue }
        if (-not $desc) { $desc = $name }
        $text = $name
        if ($text -match '[\s''"`$|&;(){}@,<>#]') { $text = "'" + ($text -replace "'", "''") + "'" }
        if (-not ($directive -band 2)) { $text = "$text " }
        [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $desc)
    })
    if (-not ($directive -band 32)) { $results = @($results | Sort-Object ListItemText) }
    if ($results.Count -eq 0) {
        # Returning nothing lets PowerShell offer files; the word itself keeps them away.
        if (($directive -band 4) -and $WordToComplete -ne '') {
            [System.Management.Automation.CompletionResult]::new($WordToComplete, $WordToComplete, 'ParameterValue', $WordToComplete)
        }
        return
    }
    $results
}
